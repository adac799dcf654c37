/*
 * Handles unlock-all-sessions. It builds a bag naming the user's session (GUID from SID and launch
 * type, DN, SID), adds the cached PIN or else the cached password, adds the launch type and
 * protocol, and sends UnlockSession to the desktop manager. It refuses without sending when the
 * single sign-on is locked or no usable credential is cached. The clear credential is wiped from
 * the local string once copied into the bag, and removed from the bag with wiping before
 * returning, whatever the outcome. The answer is ok or UNLOCK_ALL_SESSIONS_ERROR.
 */
#include "xmlapi/control/unlock_all_sessions.h"

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/agent/session_guid.h"
#include "xmlapi/agent/user_dn.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// Compared exactly, with case, unlike the "cert-auth" check of the sign-in screen.
constexpr const char* kCloudAuthMethod = "entramivo";

PropertyBag UnlockIdentity(int session_id) {
  corestring sid = SessionGetSid(session_id);
  corestring launch_type = SessionGetLaunchType(session_id);
  PropertyBag bag;
  // The GUID is derived from the SID and the last launch type, so only the session of that type is
  // named.
  bag.add("SESSIONGUID", GetSessionGUID(sid, launch_type));
  bag.add("USERDN", MakeUserDn(sid));
  bag.add("BROKERUSERSID", sid);
  return bag;
}

void AddSessionDescription(PropertyBag& bag, int session_id) {
  bag.add("SESSIONTYPE", SessionGetLaunchType(session_id));
  PropertyBag protocol;
  protocol.add("NAME", SessionGetLaunchProtocol(session_id));
  bag.addBag("PROTOCOL", protocol);
}

// Adds the cached PIN, else the cached password; false (nothing added) when the client session
// holds no credential the agent could unlock with. A cloud sign-in caches the client's cloud
// reply where a password would be, which is no password at all.
bool AddCachedCredential(PropertyBag& bag, int session_id) {
  // The PIN is tried first: when both are cached, the PIN is sent and the password is never
  // decrypted.
  corestring pin = unprotectCredential(SessionGetSmartCardPinEncrypted(session_id));
  if (!pin.empty()) {
    bag.add("SMARTCARDPIN", pin);
    bag.add("SMARTCARDDOMAIN", SessionGetDomain(session_id));
    // Only the local copy is wiped here. The bag keeps the PIN until UnlockAllSessions removes it.
    pin.clearAndWipe();
    return true;
  }
  // Checked before any password is decrypted, so a cloud session's cached reply is never sent as a
  // password.
  if (SessionGetAuthMethod(session_id) == kCloudAuthMethod) {
    __SysMessage(kLogWarn, kModule,
                 "ProcessClientUnlockAllSessions(): Unlock failed for sessionId=%d as a cloud "
                 "sign-in leaves no password to unlock with.",
                 session_id);
    return false;
  }
  corestring password = unprotectCredential(SessionGetPasswordEncrypted(session_id));
  if (password.empty()) {
    __SysMessage(kLogWarn, kModule,
                 "ProcessClientUnlockAllSessions(): Unlock failed for sessionId=%d as no "
                 "credential is cached.",
                 session_id);
    return false;
  }
  bag.add("PASSWORD", password);
  password.clearAndWipe();
  return true;
}

bool SendUnlock(const PropertyBag& bag, int session_id) {
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule,
                 "ProcessClientUnlockAllSessions(): UnlockSession request bag:\n%s",
                 FlattenBagRedacted(bag).c_str());
  }
  PropertyBag reply;
  // On failure, the reply's error text and the response type name are logged; the client is only
  // told "error".
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "UnlockSession", bag, reply);
  if (result == CORE::kRespHandled) return true;
  __SysMessage(kLogWarn, kModule,
               "ProcessClientUnlockAllSessions(): Unlock failed for sessionId=%d with error %s "
               "(%s).",
               session_id, reply.getErrorText().c_str(), CORE::respTypeName(result));
  return false;
}

bool UnlockAllSessions(int session_id) {
  // Checked first, so a session locked by do-lock or by idleness never has its credentials
  // decrypted.
  if (SessionIsSsoLocked(session_id)) {
    __SysMessage(kLogWarn, kModule,
                 "ProcessClientUnlockAllSessions(): Unlock failed for sessionId=%d as the "
                 "credentials are locked.",
                 session_id);
    return false;
  }
  PropertyBag bag = UnlockIdentity(session_id);
  // False means nothing was added, so the description and the send are both skipped.
  bool sent = AddCachedCredential(bag, session_id);
  if (sent) {
    AddSessionDescription(bag, session_id);
    sent = SendUnlock(bag, session_id);
  }
  // Runs on every path, a failed send included. Both names are removed because the bag does not
  // record which credential was added.
  bag.removeAndWipe("PASSWORD");
  bag.removeAndWipe("SMARTCARDPIN");
  return sent;
}

}  // namespace

void ProcessClientUnlockAllSessions(RequestContext& context) {
  bool unlocked = UnlockAllSessions(context.session_id);
  context.response += "<unlock-all-sessions><result>";
  // The error element carries empty messages; the reason appears only in the log.
  context.response += unlocked ? "ok</result>"
                               : "error</result><error-code>UNLOCK_ALL_SESSIONS_ERROR</error-code>"
                                 "<error-message/><user-message/>";
  context.response += "</unlock-all-sessions>";
}

}  // namespace xmlapi
