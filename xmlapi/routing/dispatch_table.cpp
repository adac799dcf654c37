/*
 * Maps each request name a client may send to the sign-in state it needs and the function that
 * answers it. FindDispatchRow scans the constant table in order with a case-blind, whole-name
 * comparison and returns a pointer into it, which stays valid for the life of the program. Two
 * wrappers sit between a row and its handler: one brackets storing desktop preferences with BEGIN
 * and END trace events, and the other picks the shadow or the plain desktop connection handler.
 * "get-application-connection" and "application-connection" share one handler, and
 * "do-gssapi-call" has no gate because its handler checks the sign-in itself.
 */
#include "xmlapi/routing/dispatch_table.h"

#include <strings.h>

#include <iterator>

#include "xmlapi/auth/get_configuration.h"
#include "xmlapi/auth/gssapi_call.h"
#include "xmlapi/auth/submit_authentication.h"
#include "xmlapi/control/client_info.h"
#include "xmlapi/control/desktop_reset.h"
#include "xmlapi/control/session_orders.h"
#include "xmlapi/control/sso_lock.h"
#include "xmlapi/control/unlock_all_sessions.h"
#include "xmlapi/control/user_activity.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/application_connection.h"
#include "xmlapi/launch/application_session_connection.h"
#include "xmlapi/launch/desktop_connection.h"
#include "xmlapi/launch/desktop_list.h"
#include "xmlapi/launch/launch_items.h"
#include "xmlapi/launch/shadow_connection.h"
#include "xmlapi/launch/user_preferences.h"
#include "xmlapi/protocol/operation_trace.h"
#include "xmlapi/protocol/session_requests.h"

namespace xmlapi {
namespace {

// Storing desktop preferences is an operation the agent's operation trace follows.
void SetUserDesktopPreferencesTraced(RequestContext& context) {
  // BEGIN is written before the handler runs and END after it returns, both under the request's
  // session id, which the record turns into 0 when it is -1.
  traceOperationBegin("Orrin Agent", kModule, "SET_USER_DESKTOP_PREFERENCES", context.session_id);
  ProcessClientSetUserDesktopPreferencesRequest(context);
  traceOperationEnd("Orrin Agent", kModule, "SET_USER_DESKTOP_PREFERENCES", context.session_id);
}

// A desktop connection that names a shadow session joins another user's session instead.
void RouteDesktopConnection(RequestContext& context) {
  // Only the presence of the entry is tested; its value is left to the shadow handler.
  if (context.request.contains("shadow-session-id")) {
    ProcessClientGetShadowSessionConnectionRequest(context);
  } else {
    ProcessClientGetDesktopConnectionRequest(context);
  }
}

// Requests whose handlers are not part of the service yet are absent, and are answered like
// any unknown request.
constexpr DispatchRow kRows[] = {
    {"set-locale", RequestGate::kNone, ProcessSetLocaleRequest},
    {"get-configuration", RequestGate::kNotAuthenticated, ProcessClientGetConfigurationRequest},
    {"do-submit-authentication", RequestGate::kSignIn, ProcessClientDoSubmitAuthenticationRequest},
    // Checks the sign-in itself, answering inside its own element.
    {"do-gssapi-call", RequestGate::kNone, ProcessClientDoGssapiCallRequest},
    {"get-desktops", RequestGate::kAuthenticated, GetDesktops},
    {"get-launch-items", RequestGate::kAuthenticated, GetLaunchItems},
    {"get-desktop-connection", RequestGate::kAuthenticated, RouteDesktopConnection},
    {"get-tunnel-connection", RequestGate::kAuthenticated, ProcessTunnelConnectionRequest},
    {"get-application-connection", RequestGate::kAuthenticated,
     ProcessClientGetApplicationConnectionRequest},
    {"application-connection", RequestGate::kAuthenticated,
     ProcessClientGetApplicationConnectionRequest},
    {"get-application-session-connection", RequestGate::kAuthenticated,
     ProcessClientGetApplicationSessionConnectionRequest},
    {"do-logout", RequestGate::kAuthenticated, ProcessLogoutRequest},
    {"do-cancel-authentication", RequestGate::kNotAuthenticated,
     ProcessCancelAuthenticationRequest},
    {"reset-desktop", RequestGate::kAuthenticated, ProcessClientResetDesktop},
    {"kill-session", RequestGate::kAuthenticated, ProcessClientKillSessionRequest},
    {"disconnect-session", RequestGate::kAuthenticated, ProcessClientDisconnectSessionRequest},
    {"perform-action", RequestGate::kAuthenticated, ProcessClientPerformActionRequest},
    {"do-lock", RequestGate::kAuthenticated, ProcessClientDoLockRequest},
    {"do-unlock", RequestGate::kAuthenticated, ProcessClientDoUnlock},
    {"get-authentication-status", RequestGate::kAuthenticated,
     ProcessClientGetAuthenticationStatusRequest},
    {"set-last-user-activity", RequestGate::kAuthenticated,
     ProcessClientSetLastUserActivityRequest},
    {"unlock-all-sessions", RequestGate::kAuthenticated, ProcessClientUnlockAllSessions},
    {"get-user-global-preferences", RequestGate::kAuthenticated,
     ProcessClientGetUserGlobalPreferencesRequest},
    {"set-user-desktop-preferences", RequestGate::kAuthenticated, SetUserDesktopPreferencesTraced},
    {"set-user-global-preferences", RequestGate::kAuthenticated,
     ProcessClientSetUserGlobalPreferencesRequest},
    {"set-client-info", RequestGate::kAuthenticated, ProcessClientSetClientInfoRequest},
    {"add-client-info", RequestGate::kAuthenticated, ProcessClientAddClientInfoRequest},
};

}  // namespace

const DispatchRow* FindDispatchRow(std::string_view name) {
  // The names in the table are distinct, so the order of the rows does not change which one is
  // found.
  for (const DispatchRow& row : kRows) {
    // The length test makes the match cover the whole name, since strncasecmp compares only
    // name.size() bytes; without it "do-lo" would match "do-lock". For example, "GET-Desktops"
    // matches "get-desktops".
    if (name.size() == std::char_traits<char>::length(row.name) &&
        strncasecmp(name.data(), row.name, name.size()) == 0) {
      return &row;
    }
  }
  // Null lets the dispatcher answer UNRECOGNIZED_CONTENT and stop. An empty name also ends here,
  // since no row name is empty.
  return nullptr;
}

}  // namespace xmlapi
