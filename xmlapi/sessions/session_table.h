#pragma once

// The client session table: 1,024 rows, one per client (JSESSIONID cookie), under one re-entrant
// lock. Every operation takes the lock for its own duration; a caller that needs several
// operations to see one consistent table (the session poll) holds SessionTableMutex() around
// them. Any sessionId outside 0 .. 1023 is accepted everywhere and names no row: getters give
// their empty value, setters do nothing.

#include <cstdint>
#include <mutex>
#include <string_view>

#include "tellbus/corestring.h"
#include "xmlapi/sessions/session_state.h"

namespace xmlapi {

// An allocated row that never signs in lapses this many seconds after its allocation.
inline constexpr int64_t kUnauthenticatedLifetimeSeconds = 900;

// The table lock.
std::recursive_mutex& SessionTableMutex();

// Takes a row for a new client and writes its new cookie (a GUID without dashes) to *cookie;
// the cookie is made even when no row is available. Free rows go first, then authenticated rows
// that have expired, then allocated rows older than 900 s, the lowest index first in each
// group. Returns the sessionId, or -1 when every row is in use.
int SessionAllocate(CORE::corestring* cookie);

// The same for a client at `client_address`, who may hold at most
// UnauthenticatedSessionsPerAddress() rows not yet signed in (counted per IPv4 address, per IPv6
// /64) so that unauthenticated traffic cannot take the whole table; beyond that the answer is as
// when every row is in use. An empty address is not limited.
int SessionAllocate(CORE::corestring* cookie, std::string_view client_address);

// The row bound to `cookie` (compared exactly), or -1. Rows whose sign-in or allocation has
// lapsed are skipped; a freed row keeps its cookie and is still found.
int SessionGetID(const CORE::corestring& cookie);

// Frees the row: closes its GSSAPI contexts and marks it free. The cookie and the other fields
// stay until the row is taken again.
void SessionFree(int session_id);

// Marks an allocated row as signed in with `auth_method`, starting its session timeout. Rows in
// any other state are left alone.
void SessionSetAuthenticated(int session_id, const CORE::corestring& auth_method);

// Seconds until the signed-in session lapses: 0 when sessions never lapse (sessionTimeout 0),
// -1 when the row is not signed in or has lapsed (including at exactly its expiry second).
int64_t SessionGetTimeRemaining(int session_id);

// True when SessionGetTimeRemaining is not negative.
bool SessionIsAuthenticated(int session_id);

// The row's state; kFree for a number that names no row.
SessionState SessionGetState(int session_id);

// Returns every row to its state at module load (free and empty). Tests only.
void SessionTableResetForTest();

}  // namespace xmlapi
