/*
 * Appends the XML bodies of sign-in screens to a response string, each screen being a name plus
 * params made of name and values elements. The password screen takes its domain list from a
 * "ListSessions" reply the caller already fetched. It then adds the credential cache timeout from
 * the settings. Values from outside are escaped with xmlPrepare.
 */
#include "xmlapi/auth/auth_screens.h"

#include "xmlapi/framework/process_settings.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/sessions/session_timeouts.h"

namespace xmlapi {

void appendCertAuthScreen(CORE::corestring& response) {
  response += "<name>cert-auth</name>";
  response += "<params><param><name>user</name><values><value></value></values></param>";
  response += "<param><name>certauth-mandatory</name><values><value>";
  // Only the value 2 makes certificate sign-in mandatory; 1 or any other value gives "false".
  response += Settings().x509_cert_auth == 2 ? "true" : "false";
  response += "</value></values></param></params>";
}

void appendWindowsPasswordScreen(CORE::corestring& response,
                                 const CORE::PropertyBag& list_sessions_reply) {
  response += "<name>windows-password</name>";
  response += "<params><param><name>domain</name><values>";
  // The domain values sit directly inside the domain param's values element, so the closing tags
  // must follow right after.
  appendDomainValues(response, list_sessions_reply);
  response += "</values></param>";
  appendCredentialCacheTimeoutParam(response);
  response += "</params>";
}

void appendDomainValues(CORE::corestring& response, const CORE::PropertyBag& list_sessions_reply) {
  CORE::PropertyBag domain;
  for (size_t cursor = list_sessions_reply.getNextBag("DOMAIN", domain, 0); cursor != 0;
       cursor = list_sessions_reply.getNextBag("DOMAIN", domain, cursor)) {
    response += "<value>";
    // Each NAME is escaped before insertion, and a DOMAIN entry without a NAME yields an empty
    // value element.
    response += domain.get("NAME", "").xmlPrepare();
    response += "</value>";
  }
}

void appendCredentialCacheTimeoutParam(CORE::corestring& response) {
  const CORE::corestring timeout = ReadXmlApiSetting(kClientCredentialCacheTimeout, "");
  // An empty or unset setting leaves out the whole param rather than sending an empty value.
  if (timeout.empty()) return;
  response += "<param><name>clientCredentialCacheTimeout</name><values><value>";
  response += timeout.xmlPrepare();
  response += "</value></values></param>";
}

}  // namespace xmlapi
