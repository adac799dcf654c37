#pragma once

#include "xmlapi/auth/sign_in_branch.h"

namespace xmlapi {

// "windows-password-expired": changes the password of the user the session noted when the logon
// reported it must change ("oldPassword" to "newPassword1", confirmed by "newPassword2"), then
// logs on with the new one. A refused change offers the screen again with "New Password Not
// Accepted".
BranchEnd ProcessExpiredPasswordScreen(SignInAttempt& attempt);

}  // namespace xmlapi
