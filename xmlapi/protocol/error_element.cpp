/*
 * Builds the error parts of a response. appendErrorElement writes the result, the code and the
 * escaped messages into the response being built. The two gate helpers wrap such an element,
 * without a user message, in the request's own tag.
 */
#include "xmlapi/protocol/error_element.h"

namespace xmlapi {
namespace {

CORE::corestring GateElement(std::string_view tag, std::string_view code,
                             std::string_view message) {
  CORE::corestring element;
  element.append("<").append(tag).append(">");
  // An empty user message leaves out the user-message element, so
  // notAuthenticatedElement("desktops") gives
  // <desktops><result>error</result><error-code>NOT_AUTHENTICATED</error-code><error-message>Not
  // authenticated</error-message></desktops>.
  appendErrorElement(element, code, message, "");
  element.append("</").append(tag).append(">");
  return element;
}

}  // namespace

void appendErrorElement(CORE::corestring& response, std::string_view error_code,
                        std::string_view error_message, std::string_view user_message) {
  response.append("<result>error</result>");
  response.append("<error-code>").append(error_code).append("</error-code>");
  response.append("<error-message>")
      .append(CORE::corestring(error_message).xmlPrepare())
      .append("</error-message>");
  if (!user_message.empty()) {
    response.append("<user-message>")
        .append(CORE::corestring(user_message).xmlPrepare())
        .append("</user-message>");
  }
}

CORE::corestring notAuthenticatedElement(std::string_view tag) {
  return GateElement(tag, "NOT_AUTHENTICATED", "Not authenticated");
}

CORE::corestring alreadyAuthenticatedElement(std::string_view tag) {
  return GateElement(tag, "ALREADY_AUTHENTICATED", "Already authenticated");
}

}  // namespace xmlapi
