/*
 * Handles do-lock, do-unlock and get-authentication-status for one client session. do-lock
 * disconnects the owner's sessions, blanks the cached password and PIN, and sets the single
 * sign-on lock flag. do-unlock answers ok and, for clients of version 11.0 or later, adds a
 * sign-in screen built from the session's auth method, user name, domain and optional credential
 * cache timeout. get-authentication-status first locks an idle session, then reports the lock
 * state and the seconds left, derived from the last activity and the idle timeout.
 */
#include "xmlapi/control/sso_lock.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/clock.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/agent/disconnect_sessions.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/protocol/broker_version.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_timeouts.h"

namespace xmlapi {
namespace {

using CORE::corestring;

// Clients before this protocol version sign in again on their own.
constexpr double kUnlockScreenVersion = 11.0;

// Only the value is escaped with xmlPrepare. `name` goes in as given, so callers pass literal
// names.
corestring ReadOnlyParam(const char* name, const corestring& value) {
  return corestring("<param><name>") + name + "</name><readonly/><values><value>" +
         value.xmlPrepare() + "</value></values></param>";
}

// How long the client may keep the credentials it is given, when the administrator says.
corestring CacheTimeoutParam() {
  // An empty default means the parameter is left out entirely when not configured. Unlike
  // ReadOnlyParam, it carries no `<readonly/>`.
  corestring timeout = ReadXmlApiSetting("ClientCredentialCacheTimeout", "");
  if (timeout.empty()) return "";
  return "<param><name>clientCredentialCacheTimeout</name><values><value>" + timeout.xmlPrepare() +
         "</value></values></param>";
}

corestring UnlockScreen(int session_id) {
  // The comparison ignores case, so "CERT-AUTH" picks the cert-auth screen. Every other method, an
  // empty one included, gets windows-password.
  bool certificate = strcasecmp(SessionGetAuthMethod(session_id).c_str(), "cert-auth") == 0;
  corestring text = "<authentication><screen><name>";
  text += certificate ? "cert-auth" : "windows-password";
  text += "</name><params>";
  text += ReadOnlyParam("username", SessionGetUserName(session_id));
  text += ReadOnlyParam("domain", SessionGetDomain(session_id));
  text += CacheTimeoutParam();
  text += "</params></screen></authentication>";
  return text;
}

// Seconds until an active user's single sign-on locks, held to the range of the answer.
int32_t TimeToSsoLock(int64_t last_activity, int64_t now, int64_t limit) {
  // Example: last activity 1000, now 1300, limit 900 gives 600. An activity older than the limit
  // goes negative and is clamped to 0; a huge limit is clamped to INT32_MAX so the %d output stays
  // in range.
  int64_t left = last_activity - now + limit;
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

void ProcessClientDoLockRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing do-lock");
  // All three flags are true. The disconnect happens before the cached credentials are blanked and
  // the lock is set.
  disconnectExistingSessions(SessionGetOwner(context.session_id), /*all=*/true,
                             /*application_sessions=*/true, /*match_connection=*/true);
  SessionSetPasswordEncrypted(context.session_id, "");
  SessionSetSmartCardPinEncrypted(context.session_id, "");
  // Once set, UnlockAllSessions refuses this session without reading any cached credential.
  SessionSetSsoLocked(context.session_id, true);
  context.response += "<lock><result>ok</result></lock>";
}

void ProcessClientDoUnlockRequest(RequestContext& context, double version) {
  __SysMessage(kLogInfo, kModule, "Processing do-unlock");
  context.response += "<unlock><result>ok</result>";
  // A client reporting 10.x gets the bare ok; exactly 11.0 already gets the screen.
  if (version >= kUnlockScreenVersion) context.response += UnlockScreen(context.session_id);
  context.response += "</unlock>";
}

void ProcessClientDoUnlock(RequestContext& context) {
  // The version comes from the raw request text, not from the parsed bag.
  ProcessClientDoUnlockRequest(context, ParseBrokerVersion(context.request_text));
}

void ProcessClientGetAuthenticationStatusRequest(RequestContext& context) {
  // Read once, before the session lookups, and used only for the time left.
  int64_t now = platform::Now();
  __SysMessage(kLogInfo, kModule, "Processing get-authentication-status");
  // Nothing here clears the lock, so an idle session stays locked and is answered locked with 0
  // below.
  if (SessionIsUserIdle(context.session_id)) SessionSetSsoLocked(context.session_id, true);
  int64_t limit = SessionGetTimeout(kUserIdleTimeout);
  int64_t last = SessionGetLastUserActivity(context.session_id);
  context.response += "<authentication-status><result>ok</result>";
  // A locked session reports 0 whatever its last activity and timeout are.
  if (SessionIsSsoLocked(context.session_id)) {
    context.response += "<sso>locked</sso><time-to-sso-lock>0</time-to-sso-lock>";
  } else {
    context.response.appendf("<sso>unlocked</sso><time-to-sso-lock>%d</time-to-sso-lock>",
                             TimeToSsoLock(last, now, limit));
  }
  context.response += "</authentication-status>";
}

}  // namespace xmlapi
