#pragma once

// The shape every sign-in screen's handling shares: it reads the screen's params and either
// writes the whole answer itself or leaves the verdict in the outcome for the common endings.

#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/auth/authentication_outcome.h"

namespace xmlapi {

// One submitted screen being handled.
struct SignInAttempt {
  int session_id;
  const CORE::corestring& cookie;   // the cookie that bound the request to session_id
  const CORE::PropertyBag& params;  // the screen's params, flattened
  CORE::corestring& response;       // inside `submit-authentication`
  AuthenticationOutcome& outcome;
  CORE::corestring* redirect_path = nullptr;  // out: where the client re-posts the request
  bool client_certificate_presented = false;  // the request came with a TLS client certificate
};

enum class BranchEnd {
  kAnswered,  // the branch wrote the answer; nothing more is appended
  kDecided,   // the outcome decides: success or failure ending
};

using SignInBranch = BranchEnd (*)(SignInAttempt& attempt);

// The refusal of a sign-in: "AUTHENTICATION_FAILED", "Authentication failed" and `user_message`.
void appendAuthenticationFailed(CORE::corestring& response, std::string_view user_message);

// The answer for a client whose session is not (or no longer) its own: logs "No session
// allocated" and refuses with it.
void appendNoSessionAllocated(CORE::corestring& response);

// With certificate sign-in required (x509CertAuth 2), password screens are refused: answers
// "Smart Card authentication is required." and returns true.
bool RefuseUnlessPasswordsAllowed(CORE::corestring& response);

}  // namespace xmlapi
