#include "xmlapi/auth/password_change_branch.h"

#include "platform/accounts.h"
#include "tellbus/log.h"
#include "xmlapi/auth/credential_field.h"
#include "xmlapi/auth/password_logon.h"
#include "xmlapi/auth/retry_screens.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_ownership.h"

namespace xmlapi {
namespace {

// The three passwords of the change screen, wiped however the change ends.
struct PasswordChange {
  CORE::corestring old_password;
  CORE::corestring new_password1;
  CORE::corestring new_password2;
  ~PasswordChange() {
    old_password.clearAndWipe();
    new_password1.clearAndWipe();
    new_password2.clearAndWipe();
  }
};

// Logs at debug level every check that fails; true when all pass.
bool ChangeIsComplete(const PasswordChange& change, const CORE::corestring& user_name) {
  struct Check {
    bool failed;
    const char* message;
  };
  const Check checks[] = {
      {change.new_password1 != change.new_password2, "New passwords are not the same"},
      {user_name.empty(), "Username empty"},
      {change.old_password.empty(), "Old password empty"},
      {change.new_password1.empty(), "New password 1 empty"},
      {change.new_password2.empty(), "New password 2 empty"},
  };
  bool complete = true;
  for (const Check& check : checks) {
    if (!check.failed) continue;
    __SysMessage(kLogDebug, kModule, "%s", check.message);
    complete = false;
  }
  return complete;
}

// Asks the account database to change the password; false (logged) when it refuses.
bool ChangePassword(const PasswordChange& change, AuthenticationOutcome& outcome) {
  uint32_t error = platform::AccountsService().ChangePassword(
      LogonDomain(outcome.userName, outcome.domain), outcome.userName, change.old_password,
      change.new_password1);
  if (error == 0) return true;
  outcome.failureText = CORE::corestring::formatError(error);
  __SysMessage(kLogInfo, kModule, "Change password failed - %d (0x%08X) - %s",
               static_cast<int>(error), error, outcome.failureText.c_str());
  return false;
}

// The user whose password must change, as the client session stored it; false when the session
// is no longer the client's (another client's stored user is never read).
bool ReadStoredUser(SignInAttempt& attempt) {
  SessionOwnerLock lock(attempt.session_id, attempt.cookie);
  if (!lock.owned()) return false;
  attempt.outcome.userName = SessionGetUserName(attempt.session_id);
  attempt.outcome.domain = SessionGetDomain(attempt.session_id);
  return true;
}

}  // namespace

BranchEnd ProcessExpiredPasswordScreen(SignInAttempt& attempt) {
  if (RefuseUnlessPasswordsAllowed(attempt.response)) return BranchEnd::kAnswered;
  __SysMessage(kLogDebug, kModule, "Resetting user password");
  PasswordChange change;
  change.old_password = ReadCredentialParam(attempt.params, "oldPassword");
  change.new_password1 = ReadCredentialParam(attempt.params, "newPassword1");
  change.new_password2 = ReadCredentialParam(attempt.params, "newPassword2");
  AuthenticationOutcome& outcome = attempt.outcome;
  if (!ReadStoredUser(attempt)) {
    appendNoSessionAllocated(attempt.response);
    return BranchEnd::kAnswered;
  }
  if (!ChangeIsComplete(change, outcome.userName) || !ChangePassword(change, outcome)) {
    appendExpiredPasswordScreen(attempt.response, outcome.userName, true);
    return BranchEnd::kAnswered;
  }
  __SysMessage(kLogDebug, kModule, "Reset user password OK");
  outcome.secret = change.new_password1;
  LogonWithPassword(outcome);
  return BranchEnd::kDecided;
}

}  // namespace xmlapi
