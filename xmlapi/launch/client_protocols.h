#pragma once

// The display protocols a client can use and the ones it shares with the agent.

#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The client's protocol names for desktops, or for applications with `for_applications`. When
// `params` holds "supported-protocols", the "name" of each of its "protocol" entries in order
// (empty for an entry without one), remembered in the client session for later requests;
// otherwise the list remembered last, or "RDP" alone when nothing was remembered.
std::vector<CORE::corestring> GetClientProtocols(const CORE::PropertyBag& params,
                                                 bool for_applications, int session_id);

// A `protocols` element with one `protocol` per pairing of an agent protocol ("PROTOCOL" entries
// of the "ListSessions" reply, in the agent's order) with an equal client name (any case, in the
// client's order), followed by the `protocol-match` element. "BRISQ" is withheld from a client
// that lists other than exactly one protocol while nativeBrisqEnabled is off.
CORE::corestring BuildProtocolList(const std::vector<CORE::corestring>& client_protocols,
                                   const CORE::PropertyBag& reply);

}  // namespace xmlapi
