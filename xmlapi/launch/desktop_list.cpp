/*
 * Builds the `desktops` element that describes the machine's single desktop. The entry appears
 * only when the user's token groups are entitled to the desktop and the agent's ListSessions reply
 * is valid. The `desktop` element chains fixed identity, the user's existing session from the
 * reply, merged preferences, the reset setting, the shared protocol list and a timestamp.
 * GetDesktops fetches the reply itself and always asks for the result element.
 */
#include "xmlapi/launch/desktop_list.h"

#include <cinttypes>
#include <vector>

#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "tellbus/log.h"
#include "xmlapi/agent/agent_sessions.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/launch/client_protocols.h"
#include "xmlapi/launch/desktop_preferences.h"
#include "xmlapi/launch/entitlement.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// The directory name clients know the machine's desktop by.
constexpr const char* kDesktopId = "CN=desktop1,OU=Applications,DC=vdi,DC=dakmere,DC=int";

// The `name` is the computer name, escaped for XML; the `type` is always "sticky".
corestring DesktopIdentity() {
  corestring text = "<id>";
  text += kDesktopId;
  text += "</id><name>" + corestring(platform::ComputerName()).xmlPrepare() + "</name>";
  text += "<type>sticky</type>";
  return text;
}

// `state` and `session-id` of the user's desktop session: the first connected or disconnected
// one in the agent's order.
corestring ExistingSession(const PropertyBag& reply, const corestring& user_sid) {
  // FindUserSessions filters the reply by user SID and the "DESKTOP" type, and only the first
  // match is reported.
  std::vector<PropertyBag> sessions = FindUserSessions(reply, user_sid, "DESKTOP");
  if (sessions.empty()) {
    __SysMessage(kLogDebug, kModule, "No existing desktop session for user");
    // With no session, both elements are still sent, empty.
    return "<state/><session-id/>";
  }
  const PropertyBag& session = sessions.front();
  corestring state = session.get("STATE");
  __SysMessage(kLogTrace, kModule, "Found existing %s session for user %s, sessionId=%d",
               state.c_str(), SessionOwner(session).c_str(), session.getInt("SESSIONID", -1));
  // The state is the client-facing form from ClientSessionState; the raw "STATE" is only logged.
  return "<state>" + ClientSessionState(session).xmlPrepare() + "</state><session-id>" +
         session.get("SESSIONID").xmlPrepare() + "</session-id>";
}

corestring ResetPermission() {
  // An unset or empty setting becomes "false". The same escaped value fills both reset elements.
  corestring allowed = ReadXmlApiSetting("resetEnabled", "");
  if (allowed.empty()) allowed = "false";
  allowed = allowed.xmlPrepare();
  return "<reset-allowed>" + allowed + "</reset-allowed><reset-allowed-on-session>" + allowed +
         "</reset-allowed-on-session>";
}

corestring DesktopElement(const std::vector<corestring>& client_protocols, const PropertyBag& reply,
                          const corestring& user_sid, bool shadow_offered, int64_t started) {
  corestring text = "<desktop>" + DesktopIdentity();
  text += ExistingSession(reply, user_sid);
  text += UserPreferencesElement(MergeDesktopPreferences(user_sid, shadow_offered));
  text += ResetPermission();
  text +=
      "<offline-enabled>false</offline-enabled><in-maintenance-mode>false</in-maintenance-mode>";
  // Protocols are matched against the same ListSessions reply the session state came from.
  text += BuildProtocolList(client_protocols, reply);
  text.appendf("<current-time-in-seconds>%" PRId64 "</current-time-in-seconds>", started);
  text += "</desktop>";
  return text;
}

}  // namespace

void BuildDesktopList(const PropertyBag& params, corestring& response, int session_id,
                      bool with_result, const PropertyBag& reply, bool shadow_offered) {
  // The clock the client compares its own with is the one of the request's start, before the
  // registry and the entitlement data are read.
  const int64_t started = platform::Now();
  // Runs before the entitlement check, so a "supported-protocols" list is remembered even when no
  // desktop is listed.
  std::vector<corestring> client_protocols = GetClientProtocols(params, false, session_id);
  response += "<desktops>";
  // An empty application key makes CheckEntitlement judge the desktop. When either test fails, the
  // element stays empty and no result element is written even with `with_result`.
  if (CheckEntitlement(SessionGetTokenGroups(session_id), "") && IsAgentListValid(reply)) {
    if (with_result) response += "<result>ok</result>";
    response +=
        DesktopElement(client_protocols, reply, SessionGetSid(session_id), shadow_offered, started);
  }
  response += "</desktops>";
}

void GetDesktops(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing get-desktops");
  PropertyBag request;
  // "ALL" false limits the agent's reply.
  request.addBool("ALL", false);
  PropertyBag reply = ListAgentSessions(request);
  // The level is checked first, so the redacted flattening of the bag is only paid for when it
  // will be logged.
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "ListSessions response bag: %s",
                 FlattenBagRedacted(reply).c_str());
  }
  BuildDesktopList(context.request, context.response, context.session_id, true, reply, false);
}

}  // namespace xmlapi
