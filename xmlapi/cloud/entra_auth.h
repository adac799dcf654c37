#pragma once

// Cloud sign-in as the handlers use it: the signed request offered in "get-configuration", the
// client's reply, the resource URI and the logon with the reply's RDP assertion.

#include <cstdint>

#include "platform/accounts.h"
#include "tellbus/corestring.h"
#include "xmlapi/cloud/entra_result.h"

namespace xmlapi {

// The request identifier of this service's requests: the bytes of "XMLAPI" read as a
// little-endian number.
inline constexpr uint64_t kXmlApiRequestId = 80609041730904ULL;

// The signed cloud sign-in request for this machine, as text (no terminating NUL).
EntraResult BuildEntraAuthRequest(uint64_t request_id, const CORE::corestring& broker_sid,
                                  const CORE::corestring& correlation_id,
                                  CORE::corestring* auth_data);

// Reads the client's reply: 0 with the RDP assertion in *assertion (which the caller wipes) when
// the client reports success; the client's status when it reports a failure; else a failure code.
EntraResult ParseEntraAuthReply(const CORE::corestring& reply, CORE::corestring* assertion);

// The name of the cloud application the assertions are issued for, with "/id/" and the device
// id when `with_device_id`.
CORE::corestring BuildResourceUri(bool with_device_id);

// Logs the assertion's user on; the logon token in *token.
EntraResult LogonUserByRDPAssertion(const CORE::corestring& correlation_id,
                                    const CORE::corestring& assertion,
                                    const CORE::corestring& resource_uri,
                                    platform::TokenHandle* token);

}  // namespace xmlapi
