#pragma once

#include "xmlapi/auth/sign_in_branch.h"

namespace xmlapi {

// "windows-password": logs "username" on with "password" (deciphered when key-tagged) in
// "domain". Refused outright while certificate sign-in is required.
BranchEnd ProcessWindowsPasswordScreen(SignInAttempt& attempt);

}  // namespace xmlapi
