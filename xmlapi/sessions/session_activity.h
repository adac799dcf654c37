#pragma once

// When the client last asked something and when its user last did something, and the two
// things that follow from it: the single-sign-on lock and the smart-card mark.

#include <cstdint>

namespace xmlapi {

// Grace added to the idle limit before a user counts as idle.
inline constexpr int64_t kUserIdleGraceSeconds = 10;

// Records that a request of the client arrived now.
void SessionUpdateLastRequestTime(int session_id);

// True when a row in use has seen no request for longer than clientSessionTimeout.
bool SessionIsIdle(int session_id);

int64_t SessionGetLastUserActivity(int session_id);
// The user's last input was `seconds_ago` seconds before now.
void SessionSetLastUserActivity(int session_id, int64_t seconds_ago);

// True when a signed-in, unlocked user has been inactive for at least the idle limit plus 10 s:
// userIdleTimeout for clients that report user activity, else the session timeout.
bool SessionIsUserIdle(int session_id);

bool SessionIsSsoLocked(int session_id);
void SessionSetSsoLocked(int session_id, bool locked);

// Whether the user of the Windows token last mapped from a client certificate may use the
// machine; each mapped certificate decides anew.
void SessionSetSmartCardUserAuthorized(int session_id, bool authorized);
bool SessionIsSmartCardUserAuthorized(int session_id);

}  // namespace xmlapi
