#pragma once

// A request's hold on the client session it was bound to. Between the steps of a request (a
// logon, an agent exchange) its row can lapse and be handed to another client under a new
// cookie, or be freed; what a request writes under an owned SessionOwnerLock lands in the row of
// the client that sent it, never in another client's.

#include <mutex>

#include "tellbus/corestring.h"

namespace xmlapi {

class SessionOwnerLock {
 public:
  // Takes the table lock and checks that row `session_id` still holds `cookie` and is not free.
  SessionOwnerLock(int session_id, const CORE::corestring& cookie);
  SessionOwnerLock(const SessionOwnerLock&) = delete;
  SessionOwnerLock& operator=(const SessionOwnerLock&) = delete;

  // True when the row is the client's. It stays so while the lock is held: nothing else can
  // hand the row out or free it meanwhile.
  bool owned() const { return owned_; }

 private:
  std::lock_guard<std::recursive_mutex> lock_;
  bool owned_;
};

// Whether row `session_id` still holds `cookie` and is not free, at the moment of asking.
bool SessionIsOwnedBy(int session_id, const CORE::corestring& cookie);

}  // namespace xmlapi
