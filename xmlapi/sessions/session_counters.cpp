/*
 * Keeps per-row counters for failed sign-ins and GSSAPI legs, each read or changed under the
 * session table's recursive mutex. A missing row reads as 0 and ignores writes. Increments stop at
 * INT32_MAX instead of wrapping to a negative count.
 */
#include "xmlapi/sessions/session_counters.h"

#include <limits>
#include <mutex>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

using internal::RowAt;
using internal::SessionRow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// A count stops at its largest value rather than wrapping to a negative one.
int Increment(int32_t& count) {
  // A count already at 2147483647 stays there, and that value is returned.
  if (count < std::numeric_limits<int32_t>::max()) ++count;
  return count;
}

}  // namespace

int SessionGetAuthFailCount(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  int count = row == nullptr ? 0 : row->auth_fail_count;
  __SysMessage(kLogTrace, kModule, "UserAuthFailCount=%d, sessionId=%d", count, session_id);
  return count;
}

int SessionIncrementAuthFailCount(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  // Returns the new count, which is at least 1, or 0 when there is no row.
  return row == nullptr ? 0 : Increment(row->auth_fail_count);
}

// Does the same increment as the function above but logs the new count instead of returning it.
void SessionIncrementAuthFailCountLogged(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  int count = Increment(row->auth_fail_count);
  __SysMessage(kLogTrace, kModule, "UserAuthFailCount incremented to%d, sessionId=%d", count,
               session_id);
}

void SessionResetAuthFailCount(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) row->auth_fail_count = 0;
}

int SessionIncrementGssapiLegCount(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  // Returns the new leg count, which is at least 1; 0 means the row does not exist.
  return row == nullptr ? 0 : Increment(row->gssapi_leg_count);
}

void SessionResetGssapiLegCount(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row != nullptr) row->gssapi_leg_count = 0;
}

}  // namespace xmlapi
