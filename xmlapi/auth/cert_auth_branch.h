#pragma once

#include "xmlapi/auth/sign_in_branch.h"

namespace xmlapi {

// The "cert-auth" screen: a smart card's PIN with its certificate, either sent in the request
// ("x509Cert") or, with certificate sign-in over TLS, presented on the certificate endpoint. On
// the TLS path the branch may redirect the client between the two endpoints.
BranchEnd ProcessCertAuthScreen(SignInAttempt& attempt);

}  // namespace xmlapi
