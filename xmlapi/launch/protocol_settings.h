#pragma once

// The connection details of a started remote session as the client needs them: which display
// protocol, at which address and port, with which token, which further listeners, and how to
// trust the agent's framework channel.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The elements `protocol`, `address`, `port`, `protocol-settings` and, with `with_listeners`,
// `additional-listeners`, `framework-channel-ticket`,
// `framework-channel-certificate-thumbprint` and
// `framework-channel-certificate-thumbprint-algorithm`, built from the agent's "StartSession"
// reply `start_reply`, the listeners of the "ListSessions" reply `list_reply`, the Host value
// `host` and the address and port settings. The address is the agent's "HOST", else the
// machine's own; `ExternalIPAddress` overrides both; a "BRISQ" client connects to the host it
// already reached.
CORE::corestring BuildProtocolSettings(const CORE::corestring& host,
                                       const CORE::PropertyBag& start_reply,
                                       bool client_accepts_sha256, bool with_listeners,
                                       const CORE::PropertyBag& list_reply);

}  // namespace xmlapi
