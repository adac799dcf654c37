#pragma once

// The two ways a sign-in attempt ends once a screen's handling has left its verdict in the
// outcome. Both wipe the outcome's secret before they return.

#include <string_view>

#include "tellbus/corestring.h"
#include "xmlapi/auth/authentication_outcome.h"

namespace xmlapi {

// Failed credentials: the expired-password screen when the password must change (not counted as
// a failure); otherwise one more failed attempt, after which the third frees the client session,
// a required smart card refuses, and else the password screen is offered again with the reason.
void appendFailureEnding(int session_id, AuthenticationOutcome& outcome,
                         CORE::corestring& response);

// Accepted credentials: refused when the user is not entitled or has no SID; the password
// screen again when the machine has no room for another user's session; otherwise the session
// is signed in with `auth_method`, keeps the user's SID and protected password, and the answer
// carries the SID and the timers.
void appendSuccessEnding(int session_id, std::string_view auth_method,
                         AuthenticationOutcome& outcome, CORE::corestring& response);

}  // namespace xmlapi
