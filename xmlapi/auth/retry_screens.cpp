/*
 * Writes the XML of the screens a client is shown again after an incomplete sign-in, each with an
 * optional leading "error" param.
 */
#include "xmlapi/auth/retry_screens.h"

#include "xmlapi/auth/auth_screens.h"

namespace xmlapi {
namespace {

void appendErrorParam(CORE::corestring& response, std::string_view error) {
  response += "<param><name>error</name><values><value>";
  // The text goes through xmlPrepare, as the user name does below.
  response += CORE::corestring(error).xmlPrepare();
  response += "</value></values></param>";
}

}  // namespace

void appendExpiredPasswordScreen(CORE::corestring& response, const CORE::corestring& user_name,
                                 bool refused) {
  response += "<result>partial</result>";
  response += "<authentication><screen><name>windows-password-expired</name><params>";
  // The error param is placed before the user name, so it is the first param in the list.
  if (refused) appendErrorParam(response, kNewPasswordNotAccepted);
  // `readonly` marks the user name as fixed: the change branch acts on the user the session
  // stored, not on this field.
  response += "<param><name>username</name><readonly/><values><value>";
  response += user_name.xmlPrepare();
  response += "</value></values></param>";
  response += "</params></screen></authentication>";
}

void appendPasswordRetryScreen(CORE::corestring& response, const PasswordRetry& retry,
                               const CORE::PropertyBag& list_sessions_reply) {
  response += "<result>partial</result>";
  response += "<authentication><screen><name>windows-password</name><params>";
  if (retry.error) appendErrorParam(response, *retry.error);
  response += "<param><name>username</name><values><value>";
  response += retry.user_name.xmlPrepare();
  response += "</value></values></param>";
  response += "<param><name>domain</name><values>";
  // The domain values come from the agent's list-sessions reply, not from the client's earlier
  // input.
  appendDomainValues(response, list_sessions_reply);
  response += "</values></param>";
  if (retry.offer_cache_timeout) appendCredentialCacheTimeoutParam(response);
  response += "</params></screen></authentication>";
}

}  // namespace xmlapi
