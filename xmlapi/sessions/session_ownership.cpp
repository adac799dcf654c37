#include "xmlapi/sessions/session_ownership.h"

#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

// A row never given out has an empty cookie and is free, so an empty cookie owns nothing.
bool HoldsCookie(int session_id, const CORE::corestring& cookie) {
  const internal::SessionRow* row = internal::RowAt(session_id);
  return row != nullptr && row->state != SessionState::kFree && row->cookie == cookie;
}

}  // namespace

SessionOwnerLock::SessionOwnerLock(int session_id, const CORE::corestring& cookie)
    : lock_(SessionTableMutex()), owned_(HoldsCookie(session_id, cookie)) {}

bool SessionIsOwnedBy(int session_id, const CORE::corestring& cookie) {
  return SessionOwnerLock(session_id, cookie).owned();
}

}  // namespace xmlapi
