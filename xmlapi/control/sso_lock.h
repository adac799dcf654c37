#pragma once

// The single-sign-on lock of a client session: "do-lock" sets it, "do-unlock" tells the client
// how to sign in again (which clears it), "get-authentication-status" reports it and the time
// left before it.

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "do-lock": disconnects the application sessions started through this client session, drops
// the cached password and PIN and sets the lock; answers `lock` ok.
void ProcessClientDoLockRequest(RequestContext& context);

// "do-unlock" from a client of protocol `version`: answers `unlock` ok, from 11.0 on with the
// sign-in screen (user name and domain read-only) that unlocks the session.
void ProcessClientDoUnlockRequest(RequestContext& context, double version);

// "do-unlock" as the dispatcher routes it: the version is the one the request document states.
void ProcessClientDoUnlock(RequestContext& context);

// "get-authentication-status": locks an idle user, then answers `authentication-status` with
// `sso` (locked or unlocked) and `time-to-sso-lock` in seconds.
void ProcessClientGetAuthenticationStatusRequest(RequestContext& context);

}  // namespace xmlapi
