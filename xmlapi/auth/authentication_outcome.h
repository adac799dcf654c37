#pragma once

#include <cstdint>
#include <vector>

#include "platform/accounts.h"
#include "tellbus/corestring.h"

namespace xmlapi {

// The reason shown when a sign-in fails without a more precise one.
inline constexpr const char* kDefaultFailureText = "Unknown user name or bad password";

// What one "do-submit-authentication" call has learnt so far. Every sign-in branch fills it; the
// common endings read it to answer. The plain password lives in `secret` only as long as it is
// needed and is wiped at the latest when the outcome goes out of scope.
struct AuthenticationOutcome {
  AuthenticationOutcome() = default;
  AuthenticationOutcome(const AuthenticationOutcome&) = delete;
  AuthenticationOutcome& operator=(const AuthenticationOutcome&) = delete;
  ~AuthenticationOutcome() {
    secret.clearAndWipe();
    smartCardPin.clearAndWipe();
  }

  bool authenticated = false;  // the credentials were accepted
  bool entitled = false;       // the user is a member of the direct-connection users group
  CORE::corestring userSid;
  platform::TokenHandle logonToken;  // the accepted logon; its groups and names go to the session
  // Without a logon token (a GSSAPI sign-in): the user's SID and groups, and the names below,
  // go to the session instead.
  std::vector<CORE::corestring> tokenGroups;
  CORE::corestring userName;  // as given, or as stored in the session
  CORE::corestring domain;
  CORE::corestring secret;  // the plain password (or cloud sign-in reply)
  // A smart-card sign-in: the card's plain PIN and the certificate's user principal name, kept
  // for the remote session's logon once the session is signed in.
  CORE::corestring smartCardPin;
  CORE::corestring certificateUpn;
  CORE::corestring failureText = kDefaultFailureText;
  uint32_t lastError = 0;               // Windows error of a failed logon or password change
  bool certificateMissing = false;      // the certificate screen came without a PIN
  CORE::corestring gssapiContinuation;  // screen text to send with a successful GSSAPI answer
};

}  // namespace xmlapi
