#pragma once

// The two ways a sign-in attempt ends once a screen's handling has left its verdict in the
// outcome. Both wipe the outcome's secret before they return. Both write to the client session
// only in one step under the table lock, and only while the row still holds the cookie the
// request came with: the logon and the agent exchange before it take long enough for an unused
// row to lapse and pass to another client. A row that is no longer the client's is answered as
// a session that is not allocated.

#include <string_view>

#include "xmlapi/auth/sign_in_branch.h"

namespace xmlapi {

// Failed credentials: the expired-password screen when the password must change (not counted as
// a failure); otherwise one more failed attempt, after which the third frees the client session,
// a required smart card refuses, and else the password screen is offered again with the reason.
void appendFailureEnding(SignInAttempt& attempt, std::string_view auth_method = {});

// Accepted credentials: refused when the user is not entitled or has no SID; the password
// screen again when the machine has no room for another user's session; otherwise the session
// is signed in with `auth_method`, keeps the user's SID, groups, names and protected password,
// and the answer carries the SID and the timers.
void appendSuccessEnding(SignInAttempt& attempt, std::string_view auth_method);

}  // namespace xmlapi
