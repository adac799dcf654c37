#pragma once

#include "xmlapi/auth/sign_in_branch.h"

namespace xmlapi {

// "disclaimer": when "accept" is "true", offers the first credentials screen (certificate when
// certificate sign-in is on, else password with the agent's domains); otherwise refuses.
BranchEnd ProcessDisclaimerScreen(SignInAttempt& attempt);

}  // namespace xmlapi
