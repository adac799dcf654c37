/*
 * Handles the plain password screen: it refuses while certificate sign-in is required, fills the
 * outcome from the params, then logs on.
 */
#include "xmlapi/auth/password_branch.h"

#include "tellbus/log.h"
#include "xmlapi/auth/credential_field.h"
#include "xmlapi/auth/password_logon.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

BranchEnd ProcessWindowsPasswordScreen(SignInAttempt& attempt) {
  if (RefuseUnlessPasswordsAllowed(attempt.response)) return BranchEnd::kAnswered;
  AuthenticationOutcome& outcome = attempt.outcome;
  outcome.userName = attempt.params.get("username");
  outcome.domain = attempt.params.get("domain");
  outcome.secret = ReadCredentialParam(attempt.params, "password");
  __SysMessage(kLogInfo, kModule, "Authenticating user \"%s\", \"%s\"", outcome.userName.c_str(),
               IsPrincipalName(outcome.userName) ? "NULL" : outcome.domain.c_str());
  LogonWithPassword(outcome);
  // The common endings then act on outcome.authenticated.
  return BranchEnd::kDecided;
}

}  // namespace xmlapi
