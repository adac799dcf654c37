#include "xmlapi/auth/authentication_endings.h"

#include <strings.h>

#include <cstdint>

#include "platform/error.h"
#include "tellbus/audit.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/auth/gssapi_settings.h"
#include "xmlapi/auth/retry_screens.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_collaborators.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_ownership.h"
#include "xmlapi/sessions/session_table.h"
#include "xmlapi/sessions/session_timeouts.h"

namespace xmlapi {
namespace {

// Failed attempts after which a client session is ended.
constexpr int kMaxFailedAttempts = 3;

bool PasswordMustChange(uint32_t error) {
  return error == platform::kErrorPasswordMustChange || error == platform::kErrorPasswordExpired;
}

// The domains to offer again; the reply is not checked, a failed send offers none.
CORE::PropertyBag ListSessionsForRetry() {
  CORE::PropertyBag reply;
  CORE::MessageHandler::SendMsg(kDesktopManager, "ListSessions", CORE::PropertyBag(), reply);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "ListSessions response bag: %s",
                 FlattenBagRedacted(reply).c_str());
  }
  return reply;
}

// The reason is left out when an optional certificate sign-in came without its PIN: the client
// simply falls back to the password screen.
bool ShowsFailureReason(const AuthenticationOutcome& outcome) {
  return !(Settings().x509_cert_auth == 1 && outcome.certificateMissing);
}

bool SameSid(const CORE::corestring& a, const CORE::corestring& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Whether the agent lists a remote session of the user.
bool HasListedSession(const CORE::PropertyBag& reply, const CORE::corestring& user_sid) {
  CORE::PropertyBag session;
  for (size_t cursor = reply.getNextBag("SESSION", session, 0); cursor != 0;
       cursor = reply.getNextBag("SESSION", session, cursor)) {
    if (SameSid(session.get("BROKERUSERSID", session.get("USERSID")), user_sid)) return true;
  }
  return false;
}

// A user who already has a session, or is offered someone else's to share, needs no new one.
bool SessionLimitReached(const CORE::PropertyBag& reply, const CORE::corestring& user_sid) {
  if (reply.getInt("SESSIONCOUNT", 0) < reply.getInt("MAXSESSIONS", 0)) return false;
  if (HasListedSession(reply, user_sid)) return false;
  return SessionListShadowEntries(user_sid).empty();
}

// Everything one logon established goes into the session together; the caller holds the
// session's owner lock, so no part of it can land in a row that another client took meanwhile.
// The audit record of a sign-in: success when `failure` is empty. Names and the SID only; the
// secret never goes near it.
void AuditSignIn(const SignInAttempt& attempt, std::string_view auth_method,
                 std::string_view failure) {
  const AuthenticationOutcome& outcome = attempt.outcome;
  CORE::Audit(CORE::kAuditSignIn, {{"result", failure.empty() ? "success" : "failure"},
                                   {"method", std::string(auth_method)},
                                   {"user", std::string(outcome.userName.c_str())},
                                   {"domain", std::string(outcome.domain.c_str())},
                                   {"sid", std::string(outcome.userSid.c_str())},
                                   {"session", std::to_string(attempt.session_id)},
                                   {"reason", std::string(failure)}});
}

void SignIn(int session_id, std::string_view auth_method, AuthenticationOutcome& outcome) {
  if (outcome.logonToken != nullptr) {
    SessionSetTokenGroups(session_id, outcome.logonToken);
    SessionSetUserFromToken(session_id, outcome.logonToken);
  } else if (!outcome.tokenGroups.empty()) {
    SessionSetTokenGroupList(session_id, outcome.tokenGroups);
    SessionSetUserName(session_id, outcome.userName);
    SessionSetDomain(session_id, outcome.domain);
  }
  SessionSetAuthenticated(session_id, CORE::corestring(auth_method));
  SessionSetSid(session_id, outcome.userSid);
  SessionSetPasswordEncrypted(session_id, protectCredential(outcome.secret));
  outcome.secret.clearAndWipe();
  // Whatever signed the session in last decides how remote sessions are logged on: a PIN left
  // from an earlier smart-card sign-in must not outlive a password sign-in.
  SessionSetSmartCardPinEncrypted(session_id, protectCredential(outcome.smartCardPin));
  outcome.smartCardPin.clearAndWipe();
  if (!outcome.certificateUpn.empty()) {
    SessionSetClientCertificateUpn(session_id, outcome.certificateUpn);
  }
  outcome.logonToken.reset();
  SessionSetSsoLocked(session_id, false);
}

// What a failed attempt did to the client session.
enum class FailureRecord {
  kSessionLost,         // the row is no longer the client's: nothing was written
  kPasswordMustChange,  // the user name and domain are kept for the change screen
  kAttemptsExhausted,   // the last allowed failure: the session is freed
  kCounted,             // one more failed attempt
};

// Decides and writes in one step under the table lock, so that a row another client took
// meanwhile is neither counted against nor freed.
FailureRecord RecordFailure(const SignInAttempt& attempt) {
  const int session_id = attempt.session_id;
  const AuthenticationOutcome& outcome = attempt.outcome;
  SessionOwnerLock lock(session_id, attempt.cookie);
  if (!lock.owned()) return FailureRecord::kSessionLost;
  if (PasswordMustChange(outcome.lastError)) {
    SessionSetUserName(session_id, outcome.userName);
    SessionSetDomain(session_id, outcome.domain);
    return FailureRecord::kPasswordMustChange;
  }
  SessionIncrementAuthFailCountLogged(session_id);
  if (SessionGetAuthFailCount(session_id) < kMaxFailedAttempts) return FailureRecord::kCounted;
  SessionFree(session_id);
  return FailureRecord::kAttemptsExhausted;
}

// How often the client should report user activity: a third of the time after which the user
// counts as idle or the cached credentials lapse, whichever comes first.
int64_t ActivityInterval(int64_t user_idle_timeout) {
  int64_t limit = user_idle_timeout;
  int64_t cache_timeout = SessionGetTimeout(kClientCredentialCacheTimeout);
  if (cache_timeout > 0 && cache_timeout < limit) limit = cache_timeout;
  return limit / 3;
}

void appendTimers(CORE::corestring& response) {
  int64_t idle_timeout = SessionGetTimeout(kUserIdleTimeout);
  response.appendf("<idle-timeout>%lld</idle-timeout>", static_cast<long long>(idle_timeout));
  response.appendf("<user-activity-interval>%lld</user-activity-interval>",
                   static_cast<long long>(ActivityInterval(idle_timeout)));
  response.appendf("<max-broker-session-time>%lld</max-broker-session-time>",
                   static_cast<long long>(SessionGetTimeout(kSessionTimeout)));
}

// What a completed GSSAPI exchange adds: whether the client should hand over its single-sign-on
// credentials, and the final token of the exchange.
void appendGssapiCompletion(int session_id, const AuthenticationOutcome& outcome,
                            CORE::corestring& response) {
  GssapiSettings settings = getGssapiSettings();
  if (settings.gssapiV2 && SessionHasAuthType(session_id, "gssapi-v2")) {
    if (settings.suppressSsoCredentials) {
      bool smart_card = SessionGetSsoCredentialsType(session_id) == "wsAuth_LogonSmartcard";
      response += smart_card
                      ? "<gssapi-provide-sso-credentials>true</gssapi-provide-sso-credentials>"
                      : "<gssapi-provide-sso-credentials>false</gssapi-provide-sso-credentials>";
    } else if (settings.maySuppressSsoCredentials) {
      response += "<gssapi-provide-sso-credentials>true</gssapi-provide-sso-credentials>";
    }
  }
  response += outcome.gssapiContinuation;
  SessionResetGssapiLegCount(session_id);
  SessionSetSsoCredentialsType(session_id, "");
}

}  // namespace

void appendFailureEnding(SignInAttempt& attempt, std::string_view auth_method) {
  AuthenticationOutcome& outcome = attempt.outcome;
  CORE::corestring& response = attempt.response;
  outcome.secret.clearAndWipe();
  AuditSignIn(attempt, auth_method, outcome.failureText);
  switch (RecordFailure(attempt)) {
    case FailureRecord::kSessionLost:
      appendNoSessionAllocated(response);
      return;
    case FailureRecord::kPasswordMustChange:
      appendExpiredPasswordScreen(response, outcome.userName, false);
      return;
    case FailureRecord::kAttemptsExhausted:
      appendAuthenticationFailed(response, "Maximum login attempts exceeded");
      return;
    case FailureRecord::kCounted:
      break;
  }
  if (Settings().x509_cert_auth == 2) {
    appendAuthenticationFailed(response, outcome.failureText);
    return;
  }
  CORE::PropertyBag reply = ListSessionsForRetry();
  PasswordRetry retry{std::nullopt, outcome.userName, true};
  if (ShowsFailureReason(outcome)) retry.error = outcome.failureText;
  appendPasswordRetryScreen(response, retry, reply);
}

void appendSuccessEnding(SignInAttempt& attempt, std::string_view auth_method) {
  AuthenticationOutcome& outcome = attempt.outcome;
  CORE::corestring& response = attempt.response;
  if (!outcome.entitled) {
    outcome.secret.clearAndWipe();
    AuditSignIn(attempt, auth_method, "not entitled");
    appendAuthenticationFailed(response, "You are not entitled to use the system.");
    return;
  }
  if (outcome.userSid.empty()) {
    outcome.secret.clearAndWipe();
    AuditSignIn(attempt, auth_method, "no security identifier");
    appendAuthenticationFailed(response, "No valid security identifier.");
    return;
  }
  CORE::PropertyBag reply;
  ListAgentSessionsForTrace(&reply);
  if (SessionLimitReached(reply, outcome.userSid)) {
    outcome.secret.clearAndWipe();
    AuditSignIn(attempt, auth_method, "maximum sessions exceeded");
    __SysMessage(kLogInfo, kModule,
                 "Maximum sessions exceeded. Unable to complete authentication.");
    appendPasswordRetryScreen(response, {"Maximum sessions exceeded.", outcome.userName, false},
                              reply);
    return;
  }
  // The row is checked and signed in, and the answer's session values read, in one step.
  SessionOwnerLock lock(attempt.session_id, attempt.cookie);
  if (!lock.owned()) {
    outcome.secret.clearAndWipe();
    appendNoSessionAllocated(response);
    return;
  }
  SignIn(attempt.session_id, auth_method, outcome);
  AuditSignIn(attempt, auth_method, {});
  response += "<user-sid>";
  response += outcome.userSid.xmlPrepare();
  response += "</user-sid><result>ok</result>";
  appendTimers(response);
  if (auth_method == "gssapi") appendGssapiCompletion(attempt.session_id, outcome, response);
}

}  // namespace xmlapi
