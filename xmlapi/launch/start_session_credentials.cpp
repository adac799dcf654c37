/*
 * Fills a session-start bag with the client session's identity and exactly one credential form.
 * AddIdentity runs before AddCredentials. AddCredentials takes the first case that applies: SSO
 * locked, a stored smart-card PIN, the cloud sign-in method, then the password. Each secret is
 * unprotected into a local string, copied into the bag, and the local copy wiped. The bag's own
 * copies stay until WipeStartSessionCredentials is called after sending.
 */
#include "xmlapi/launch/start_session_credentials.h"

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/agent/user_dn.h"
#include "xmlapi/cloud/entra_session_start.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

constexpr const char* kCloudAuthMethod = "entramivo";

void AddIdentity(CORE::PropertyBag& bag, int session_id) {
  CORE::corestring sid = SessionGetSid(session_id);
  bag.add("CONNECTIONID", SessionGetCookie(session_id));
  bag.add("USERDN", MakeUserDn(sid));
  bag.add("BROKERUSERSID", sid);
  bag.add("USERNAME", SessionGetUserName(session_id));
  CORE::corestring upn = SessionGetClientCertificateUpn(session_id);
  // UPNS is a nested bag keyed and valued by the UPN; it is left out entirely when the session
  // holds no certificate UPN.
  if (!upn.empty()) {
    CORE::PropertyBag upns;
    upns.add(upn, upn);
    bag.addBag("UPNS", upns);
  }
}

// Adds `name` = `clear` to the bag and wipes `clear`.
void AddClear(CORE::PropertyBag& bag, const char* name, CORE::corestring& clear) {
  // The value is copied into the bag before the local string is wiped; swapping the two lines
  // would store an empty value.
  bag.add(name, clear);
  clear.clearAndWipe();
}

// The cloud sign-in reply is a one-time credential: it leaves the client session here.
void AddCloudCredentials(CORE::PropertyBag& bag, int session_id) {
  // The cloud sign-in reply is read from the session's encrypted password slot.
  CORE::corestring reply = unprotectCredential(SessionGetPasswordEncrypted(session_id));
  AddEntraAuthToSessionStart(bag, SessionGetCloudSignInNonce(session_id), reply);
  reply.clearAndWipe();
  // Emptying the stored value means a later start for this client session no longer finds the
  // reply, so it is used once.
  SessionSetPasswordEncrypted(session_id, "");
}

void AddCredentials(CORE::PropertyBag& bag, int session_id) {
  CORE::corestring domain = SessionGetDomain(session_id);
  // The lock is checked before any secret is unprotected, so a locked session never decrypts its
  // PIN or password.
  if (SessionIsSsoLocked(session_id)) {
    __SysMessage(kLogDebug, kModule, "SSO credentials have been locked, not sending");
    bag.add("DOMAINNAME", domain);
    return;
  }
  CORE::corestring pin = unprotectCredential(SessionGetSmartCardPinEncrypted(session_id));
  // An empty PIN falls through to the cloud and password cases; a non-empty one wins over both.
  if (!pin.empty()) {
    AddClear(bag, "SMARTCARDPIN", pin);
    bag.add("SMARTCARDDOMAIN", domain);
    return;
  }
  if (SessionGetAuthMethod(session_id) == kCloudAuthMethod) {
    AddCloudCredentials(bag, session_id);
    return;
  }
  CORE::corestring password = unprotectCredential(SessionGetPasswordEncrypted(session_id));
  AddClear(bag, "PASSWORD", password);
  bag.add("DOMAINNAME", domain);
}

}  // namespace

void AddStartSessionCredentials(CORE::PropertyBag& bag, int session_id) {
  AddIdentity(bag, session_id);
  AddCredentials(bag, session_id);
}

void WipeStartSessionCredentials(CORE::PropertyBag& bag) {
  bag.removeAndWipe("PASSWORD");
  bag.removeAndWipe("SMARTCARDPIN");
  // The cloud credential lives in the nested ENTRAAUTH bag, and only its RDPASSERTION entry is
  // wiped; a bag without ENTRAAUTH is skipped.
  if (CORE::PropertyBag* cloud = bag.getBagPtr("ENTRAAUTH")) cloud->removeAndWipe("RDPASSERTION");
}

}  // namespace xmlapi
