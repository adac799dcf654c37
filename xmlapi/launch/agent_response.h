#pragma once

// How an agent's refusal to start a session is passed on to the client: the `agent-response`
// element with the agent's error code and the protocol it concerns.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The display protocol's own error inside a "StartSession" reply whose "ERROR-CODE" is
// "AGENT_ERR_PROTOCOL_FAILURE"; empty for any other reply.
CORE::corestring AgentProtocolError(const CORE::PropertyBag& start_reply);

// Appends "<agent-response>" with the reply's "ERROR-CODE" and, for a protocol failure, the
// requested protocol with its error, or for a protocol family mismatch, the incompatible
// protocol with an empty error. Appends nothing when the reply has no "ERROR-CODE".
void AppendAgentResponse(CORE::corestring& response, const CORE::PropertyBag& start_reply,
                         const CORE::corestring& requested_protocol);

}  // namespace xmlapi
