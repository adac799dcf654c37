#pragma once

namespace xmlapi {

// Number of rows of the client session table; a sessionId is 0 .. kSessionCount - 1.
inline constexpr int kSessionCount = 1024;
// The sessionId that names no session.
inline constexpr int kNoSession = -1;

// The state of a client session row.
enum class SessionState : int {
  kFree = 0,
  kAllocated = 1,      // the client has a cookie but has not signed in
  kAuthenticated = 2,  // signed in
};

}  // namespace xmlapi
