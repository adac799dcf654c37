/*
 * Performs the password logon through the platform account service and records a successful
 * token's identity in the outcome; failure paths wipe the secret and leave `authenticated` false.
 */
#include "xmlapi/auth/password_logon.h"

#include "tellbus/log.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

bool IsPrincipalName(const CORE::corestring& user_name) {
  // Any '@' counts, wherever it stands.
  return user_name.find('@') != CORE::corestring::npos;
}

std::string_view LogonDomain(const CORE::corestring& user_name, const CORE::corestring& domain) {
  // The empty view asks for no domain; otherwise the view points into `domain`, which must outlive
  // its use.
  if (IsPrincipalName(user_name)) return {};
  return domain;
}

void LogonWithPassword(AuthenticationOutcome& outcome) {
  platform::TokenHandle token;
  uint32_t error = platform::AccountsService().LogonUser(
      outcome.userName, LogonDomain(outcome.userName, outcome.domain), outcome.secret, &token);
  // On success the secret is not wiped here; it stays in the outcome.
  if (error == 0) {
    AcceptLogonToken(token, outcome);
    return;
  }
  outcome.secret.clearAndWipe();
  outcome.lastError = error;
  outcome.failureText = CORE::corestring::formatError(error);
  __SysMessage(kLogInfo, kModule, "LogonUser() failed - %d (0x%08X) - %s", static_cast<int>(error),
               error, outcome.failureText.c_str());
}

void AcceptLogonToken(const platform::TokenHandle& token, AuthenticationOutcome& outcome) {
  if (token == nullptr || token->user_sid.empty()) {
    outcome.secret.clearAndWipe();
    outcome.failureText = "Failed to get authenticated user SID";
    __SysMessage(kLogWarn, kModule, "%s", outcome.failureText.c_str());
    return;
  }
  outcome.userSid = token->user_sid;
  __SysMessage(kLogInfo, kModule, "Authentication successful - user SID %s",
               outcome.userSid.c_str());
  // `logonToken` and `authenticated` are set only on this path, after the SID is recorded;
  // `entitled` can be false while `authenticated` is true.
  outcome.entitled = isAuthorizedUser(*token);
  outcome.logonToken = token;
  outcome.authenticated = true;
}

}  // namespace xmlapi
