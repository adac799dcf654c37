/*
 * Answers the four requests that need only the session table. set-locale and get-tunnel-connection
 * get fixed replies. logout and cancel-authentication free the caller's session row.
 */
#include "xmlapi/protocol/session_requests.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

void ProcessSetLocaleRequest(RequestContext& context) {
  // The locale is acknowledged but not kept: answers are always in English.
  __SysMessage(kLogInfo, kModule, "Processing set-locale");
  context.response.append("<set-locale><result>ok</result></set-locale>");
}

void ProcessTunnelConnectionRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing get-tunnel-connection");
  context.response.append(
      "<tunnel-connection><result>ok</result><bypass-tunnel>true</bypass-tunnel>"
      "</tunnel-connection>");
}

void ProcessLogoutRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing do-logout");
  SessionFree(context.session_id);
  context.response.append("<logout><result>ok</result></logout>");
  // Raising close_connection after the row is freed ends the connection along with the session.
  context.close_connection = true;
}

void ProcessCancelAuthenticationRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing do-cancel-authentication");
  context.response.append("<cancel-authentication>");
  // This is checked here as well as by the dispatch gate. Unlike appendErrorElement, this answer
  // includes an empty user-message element and a lower-case message.
  if (SessionIsAuthenticated(context.session_id)) {
    context.response.append(
        "<result>error</result><error-code>ALREADY_AUTHENTICATED</error-code>"
        "<error-message>already authenticated</error-message><user-message></user-message>");
  } else {
    SessionFree(context.session_id);
    context.response.append("<result>ok</result>");
  }
  context.response.append("</cancel-authentication>");
}

}  // namespace xmlapi
