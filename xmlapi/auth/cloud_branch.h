#pragma once

#include "xmlapi/auth/sign_in_branch.h"

namespace xmlapi {

// "entramivo": the client's reply to a cloud identity sign-in request. Fails (to the failure
// ending) whenever cloud identity sign-in is not enabled on this machine, or the reply is empty.
BranchEnd ProcessCloudSignInScreen(SignInAttempt& attempt);

}  // namespace xmlapi
