#pragma once

#include "xmlapi/auth/sign_in_branch.h"

namespace xmlapi {

// The "gssapi" screen: one leg of a Kerberos or NTLM exchange per request, relayed to the
// agent's "WinAuth" worker. A leg that is not the last answers "partial" with the worker's token;
// the last one leaves the user in the outcome for the success ending, with any final token as
// the continuation. A failed leg answers the refusal itself and closes the context.
BranchEnd ProcessGssapiScreen(SignInAttempt& attempt);

}  // namespace xmlapi
