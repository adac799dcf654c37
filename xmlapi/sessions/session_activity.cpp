/*
 * Keeps the timing fields of the shared session table, reading and writing each one under the
 * table's recursive mutex. Rows are found with RowAt, and a missing row makes a setter do nothing
 * and a getter return false or 0. Each request is stamped with platform::Now() and compared with
 * clientSessionTimeout. User activity is stored as an absolute time worked out from the client's
 * "seconds ago" report. It is compared with an idle limit that depends on whether the client has
 * the lastUserActivity feature. The single-sign-on lock and the smart-card mark are plain flags on
 * the row, and a locked row never counts as idle.
 */
#include "xmlapi/sessions/session_activity.h"

#include <limits>
#include <mutex>

#include "platform/clock.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"
#include "xmlapi/sessions/session_timeouts.h"

namespace xmlapi {

using internal::RowAt;
using internal::SessionRow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr const char* kLastUserActivityFeature = "lastUserActivity";
// Sentinel that no real limit can equal, since SessionGetTimeout values are compared with it
// directly.
constexpr int64_t kNoIdleLimit = -1;

// a - b, held at the int64 range (the activity report comes from the client).
int64_t SaturatingSub(int64_t a, int64_t b) {
  int64_t result;
  // __builtin_sub_overflow returns true only when the exact difference does not fit.
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  // Overflow needs operands of opposite sign: a positive b pushes the result below the minimum,
  // and a negative b pushes it above the maximum. For example, 100 minus INT64_MIN gives
  // INT64_MAX.
  return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// The inactivity after which the user counts as idle, or kNoIdleLimit.
int64_t UserIdleLimit(int session_id) {
  // Only clients that report user input are measured against userIdleTimeout.
  if (SessionHasClientFeature(session_id, kLastUserActivityFeature)) {
    __SysMessage(kLogDebug, kModule, "lastUserActivity feature enabled for sessionId=%d",
                 session_id);
    return SessionGetTimeout(kUserIdleTimeout);
  }
  // A session timeout of 0 means sessions never lapse; as an idle limit it must not turn into
  // "idle after ten seconds".
  int64_t session_timeout = SessionGetTimeout(kSessionTimeout);
  return session_timeout == 0 ? kNoIdleLimit : session_timeout;
}

}  // namespace

void SessionUpdateLastRequestTime(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  row->last_request_time = platform::Now();
  __SysMessage(kLogTrace, kModule, "sessionId=%d sessionLastRequestTime updated", session_id);
}

bool SessionIsIdle(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  // A free row has no client to time out, so it never counts as idle.
  if (row == nullptr || row->state == SessionState::kFree) return false;
  int64_t timeout = SessionGetTimeout(kClientSessionTimeout);
  int64_t now = platform::Now();
  __SysMessage(kLogTrace, kModule,
               "sessionId=%d lastRequestTime=%lld, timeNow=%lld (%lld) timeout=%lld", session_id,
               static_cast<long long>(row->last_request_time), static_cast<long long>(now),
               static_cast<long long>(SaturatingSub(now, row->last_request_time)),
               static_cast<long long>(timeout));
  // If the last request was at 1000 and the timeout is 300, the session is not idle at 1300 but is
  // idle at 1301.
  if (row->last_request_time + timeout >= now) return false;
  __SysMessage(kLogTrace, kModule, "sessionId=%d client session is idle", session_id);
  return true;
}

int64_t SessionGetLastUserActivity(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  return row == nullptr ? 0 : row->last_user_activity;
}

void SessionSetLastUserActivity(int session_id, int64_t seconds_ago) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  // This stores an absolute time. With now at 5000 and seconds_ago at 30, the field becomes 4970;
  // a negative report gives a time in the future.
  row->last_user_activity = SaturatingSub(platform::Now(), seconds_ago);
}

bool SessionIsUserIdle(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  // Rows that are not signed in, and rows locked by single sign-on, are never reported as
  // user-idle.
  if (row == nullptr || row->state != SessionState::kAuthenticated || row->sso_locked) {
    return false;
  }
  // The table lock is still held here. Because it is a recursive_mutex, the same thread can lock
  // it again in nested calls without deadlocking.
  int64_t limit = UserIdleLimit(session_id);
  if (limit == kNoIdleLimit) {
    __SysMessage(kLogDebug, kModule, "Idle timer is infinite");
    return false;
  }
  int64_t idle = SaturatingSub(platform::Now(), row->last_user_activity);
  // With a limit of 900, the user counts as idle from 910 seconds of inactivity.
  if (idle >= limit + kUserIdleGraceSeconds) {
    __SysMessage(kLogDebug, kModule,
                 "Session with sessionId=%d is idle. Last activity was %lld seconds ago, "
                 "userIdleTimeout is %lld seconds",
                 session_id, static_cast<long long>(idle), static_cast<long long>(limit));
    return true;
  }
  __SysMessage(kLogDebug, kModule, "Idle timer for sessionId=%d = %lld seconds", session_id,
               static_cast<long long>(idle));
  return false;
}

bool SessionIsSsoLocked(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  return row != nullptr && row->sso_locked;
}

void SessionSetSsoLocked(int session_id, bool locked) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) row->sso_locked = locked;
}

void SessionSetSmartCardUserAuthorized(int session_id, bool authorized) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  row->smart_card_user_authorized = authorized;
  if (authorized) {
    __SysMessage(kLogDebug, kModule, "Set smartCardUserAuthorized for sessionId=%d", session_id);
  }
}

bool SessionIsSmartCardUserAuthorized(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  return row != nullptr && row->smart_card_user_authorized;
}

}  // namespace xmlapi
