/*
 * Keeps the client session table as a fixed array of rows, reached only through RowAt, which turns
 * any out-of-range id into null so that every public call can return early. Each public call takes
 * the recursive table lock, and nested calls re-enter it: FindRowToTake and SessionIsAuthenticated
 * call SessionGetTimeRemaining, which calls SessionGetTimeout, and each of these locks again.
 * Allocation first checks the client's per-address share, then picks a row in three passes and
 * wipes it with ResetRowForNewClient. Lookup by cookie skips lapsed rows without freeing them;
 * only a later allocation reuses them.
 */
#include "xmlapi/sessions/session_table.h"

#include <algorithm>

#include "platform/clock.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/client_address_key.h"
#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_timeouts.h"

namespace xmlapi {

using CORE::corestring;
using internal::RowAt;
using internal::Rows;
using internal::SessionRow;

namespace internal {

// A function-local static, so the array is built on first use rather than at static
// initialization.
std::array<SessionRow, kSessionCount>& Rows() {
  static std::array<SessionRow, kSessionCount> rows;
  return rows;
}

// The one range check behind every public call: a negative id, or one of 1024 and above, gives
// nullptr.
SessionRow* RowAt(int session_id) {
  if (session_id < 0 || session_id >= kSessionCount) return nullptr;
  return &Rows()[static_cast<size_t>(session_id)];
}

}  // namespace internal

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// The comparison is strict. A row allocated at 1000 is still live at 1900 and lapses from 1901.
bool AllocationLapsed(const SessionRow& row, int64_t now) {
  return row.allocated_time + kUnauthenticatedLifetimeSeconds < now;
}

// Removes every '-' from the GUID with erase-remove and keeps the remaining characters in their
// order.
corestring NewCookie() {
  corestring cookie = corestring::newGuid();
  cookie.erase(std::remove(cookie.begin(), cookie.end(), '-'), cookie.end());
  return cookie;
}

// The row to hand to a new client, with the log text naming why it could be taken; -1 when
// every row is in use.
int FindRowToTake(int64_t now, const char** reason) {
  // Each pass scans from index 0, but a whole pass must find nothing before the next one starts.
  // With row 5 authenticated and expired and row 900 free, row 900 is taken.
  auto& rows = Rows();
  for (int id = 0; id < kSessionCount; ++id) {
    if (rows[id].state == SessionState::kFree) {
      *reason = "Allocated free sessionId=%d";
      return id;
    }
  }
  for (int id = 0; id < kSessionCount; ++id) {
    // SessionGetTimeRemaining gives 0 when sessions never lapse, so in that setting no
    // authenticated row is ever taken here.
    if (rows[id].state == SessionState::kAuthenticated && SessionGetTimeRemaining(id) < 0) {
      *reason = "Allocated previously authenticated but expired sessionId=%d";
      return id;
    }
  }
  for (int id = 0; id < kSessionCount; ++id) {
    if (rows[id].state == SessionState::kAllocated && AllocationLapsed(rows[id], now)) {
      *reason = "Allocated previously allocated but expired sessionId=%d";
      return id;
    }
  }
  return kNoSession;
}

// True when the client `key` already holds as many rows not yet signed in as it may.
bool AddressHoldsItsShare(const std::string& key, int64_t now) {
  // An empty key is never limited, and a limit of 0 also means no limit.
  if (key.empty()) return false;
  const int limit = UnauthenticatedSessionsPerAddress();
  if (limit == 0) return false;
  int held = 0;
  // Only unlapsed rows still waiting for sign-in under the same key are counted, and the scan
  // stops at the limit. With a limit of 2, the second such row makes held 2 and returns true.
  for (const SessionRow& row : Rows()) {
    if (row.state == SessionState::kAllocated && row.client_key == key &&
        !AllocationLapsed(row, now) && ++held >= limit) {
      return true;
    }
  }
  return false;
}

// Gives the row to a new client. Nothing of the previous client may carry over (its token
// groups would decide the new user's entitlements, its shadow offers would keep granting access
// to collaborators, its icon hashes would serve icons never listed to this client), so the row
// starts over; GSSAPI contexts a lapsed client left open are closed first.
void ResetRowForNewClient(SessionRow& row, const corestring& cookie, int64_t now) {
  // Runs before the wipe, because the wipe drops the context ids that the close needs. It runs
  // under the table lock the caller holds.
  internal::CloseSecurityContextsLocked(row);
  row = SessionRow{};
  row.state = SessionState::kAllocated;
  row.cookie = cookie;
  row.allocated_time = now;
  // Both activity times start at allocation, so a new row does not look idle from time zero.
  row.last_user_activity = now;
  row.last_request_time = now;
}

}  // namespace

// Recursive because public calls nest under it, for example SessionIsAuthenticated calling
// SessionGetTimeRemaining.
std::recursive_mutex& SessionTableMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// An empty address gives an empty key, so the per-address limit is skipped.
int SessionAllocate(corestring* cookie) { return SessionAllocate(cookie, {}); }

int SessionAllocate(corestring* cookie, std::string_view client_address) {
  Lock lock(SessionTableMutex());
  __SysMessage(kLogTrace, kModule, "Allocating session");
  // The cookie is written before any row is sought, so a caller that gets -1 still holds a fresh
  // cookie.
  corestring new_cookie = NewCookie();
  if (cookie != nullptr) *cookie = new_cookie;
  int64_t now = platform::Now();
  std::string key = ClientAddressKey(client_address);
  const char* reason = nullptr;
  // When the address already holds its share, no row is searched; reason stays null but is only
  // logged on success.
  int session_id = AddressHoldsItsShare(key, now) ? kNoSession : FindRowToTake(now, &reason);
  if (session_id == kNoSession) {
    __SysMessage(kLogWarn, kModule, "No free sessions available");
    return kNoSession;
  }
  ResetRowForNewClient(*RowAt(session_id), new_cookie, now);
  // Set after the reset, which clears client_key along with the rest of the row.
  RowAt(session_id)->client_key = std::move(key);
  __SysMessage(kLogTrace, kModule, reason, session_id);
  return session_id;
}

int SessionGetID(const corestring& cookie) {
  Lock lock(SessionTableMutex());
  if (cookie.empty()) {
    __SysMessage(kLogTrace, kModule, "SessionGetID -1");
    return kNoSession;
  }
  int64_t now = platform::Now();
  auto& rows = Rows();
  for (int id = 0; id < kSessionCount; ++id) {
    const SessionRow& row = rows[id];
    // A lapsed match does not end the scan, so a later row carrying the same cookie can still be
    // returned.
    if (row.cookie != cookie) continue;
    __SysMessage(kLogTrace, kModule, "Found session match - sessionId=%d", id);
    if (row.state == SessionState::kAllocated) {
      __SysMessage(kLogTrace, kModule, "Session with sessionId=%d is allocated", id);
      if (AllocationLapsed(row, now)) {
        __SysMessage(kLogTrace, kModule, "Session with sessionId=%d timed out", id);
        continue;
      }
    } else if (row.state == SessionState::kAuthenticated && SessionGetTimeRemaining(id) < 0) {
      __SysMessage(kLogTrace, kModule, "Authenticated session with sessionId=%d timed out", id);
      continue;
    }
    __SysMessage(kLogTrace, kModule, "Session with sessionId=%d found", id);
    return id;
  }
  __SysMessage(kLogTrace, kModule, "Session not found");
  return kNoSession;
}

void SessionFree(int session_id) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  __SysMessage(kLogTrace, kModule, "Session with sessionId=%d freed", session_id);
  internal::CloseSecurityContextsLocked(*row);
  // Only the state changes; the cookie stays, so SessionGetID keeps finding this row.
  row->state = SessionState::kFree;
}

void SessionSetAuthenticated(int session_id, const corestring& auth_method) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  // Only an allocated row moves on, so a second call neither refreshes the expiry nor changes the
  // method.
  if (row == nullptr || row->state != SessionState::kAllocated) return;
  int64_t now = platform::Now();
  row->state = SessionState::kAuthenticated;
  row->auth_method = auth_method;
  row->authenticated_time = now;
  // The timeout is read now, at sign-in; SessionGetTimeRemaining checks the setting again on every
  // call.
  row->expiry_time = now + SessionGetTimeout(kSessionTimeout);
}

int64_t SessionGetTimeRemaining(int session_id) {
  Lock lock(SessionTableMutex());
  if (session_id == kNoSession) {
    __SysMessage(kLogTrace, kModule, "Session is not allocated");
    return -1;
  }
  const SessionRow* row = RowAt(session_id);
  if (row == nullptr) {
    __SysMessage(kLogTrace, kModule, "sessionId=%d is not valid", session_id);
    return -1;
  }
  if (row->state != SessionState::kAuthenticated) {
    __SysMessage(kLogTrace, kModule, "sessionId=%d is not authenticated", session_id);
    return -1;
  }
  // Checked before the expiry, so while the setting is 0 a signed-in row never lapses, whatever
  // expiry_time holds.
  if (SessionGetTimeout(kSessionTimeout) == 0) {
    __SysMessage(kLogTrace, kModule, "Session never times out");
    return 0;
  }
  // With an expiry of 1600, now at 1599 gives 1, and now at 1601 gives -1.
  int64_t remaining = row->expiry_time - platform::Now();
  // The expiry second itself already counts as lapsed.
  return remaining == 0 ? -1 : remaining;
}

// A session that never lapses returns 0 and so counts as signed in.
bool SessionIsAuthenticated(int session_id) { return SessionGetTimeRemaining(session_id) >= 0; }

SessionState SessionGetState(int session_id) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  return row == nullptr ? SessionState::kFree : row->state;
}

void SessionTableResetForTest() {
  Lock lock(SessionTableMutex());
  // Contexts are not closed; every row, cookie included, goes back to its default values.
  for (SessionRow& row : Rows()) row = SessionRow{};
}

}  // namespace xmlapi
