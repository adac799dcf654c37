/*
 * Turns an agent's StartSession reply bag into the agent-response element. AgentProtocolError
 * finds the display protocol's own error, and AppendAgentResponse writes the error code, followed
 * by at most one protocol element.
 */
#include "xmlapi/launch/agent_response.h"

#include "xmlapi/protocol/text_element.h"

namespace xmlapi {
namespace {

constexpr const char* kProtocolFailure = "AGENT_ERR_PROTOCOL_FAILURE";
constexpr const char* kProtocolFamilyMismatch = "AGENT_ERR_PROTOCOL_FAMILY_MISMATCH";

void AppendProtocol(CORE::corestring& response, const CORE::corestring& name,
                    const CORE::corestring& error_code) {
  response.append("<protocol>");
  AppendTextElement(response, "name", name);
  AppendTextElement(response, "error-code", error_code);
  response.append("</protocol>");
}

}  // namespace

CORE::corestring AgentProtocolError(const CORE::PropertyBag& start_reply) {
  // Any other code, or none, gives an empty string, even when the reply has a PROTOCOL bag.
  if (start_reply.get("ERROR-CODE") != kProtocolFailure) return {};
  return start_reply.getBag("PROTOCOL").get("ERROR-CODE");
}

void AppendAgentResponse(CORE::corestring& response, const CORE::PropertyBag& start_reply,
                         const CORE::corestring& requested_protocol) {
  CORE::corestring code = start_reply.get("ERROR-CODE");
  // A reply with no error code adds nothing.
  if (code.empty()) return;
  response.append("<agent-response>");
  AppendTextElement(response, "error-code", code);
  CORE::corestring protocol_error = AgentProtocolError(start_reply);
  CORE::corestring incompatible = start_reply.get("INCOMPATIBLEPROTOCOL");
  // A protocol error comes first. A family mismatch adds a protocol element only when the
  // incompatible protocol is named; otherwise only the error code is written.
  if (!protocol_error.empty()) {
    AppendProtocol(response, requested_protocol, protocol_error);
  } else if (code == kProtocolFamilyMismatch && !incompatible.empty()) {
    AppendProtocol(response, incompatible, "");
  }
  response.append("</agent-response>");
}

}  // namespace xmlapi
