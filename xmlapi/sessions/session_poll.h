#pragma once

// The background look at every client session: users inactive too long lose their single
// sign-on, clients silent too long lose their client session.

#include <cstdint>

#include "xmlapi/framework/event.h"

namespace xmlapi {

// Time between two passes of the session poll thread.
inline constexpr int64_t kSessionPollIntervalMs = 60'000;

// One pass over the table, holding the table lock throughout (the disconnects it sends to the
// agent included). Called only by the session poll thread and tests.
void SessionIdleHandler();

// The session poll thread's body: one pass every `interval_ms` until `shutdown` is set.
void SessionPollThread(ManualResetEvent& shutdown, int64_t interval_ms = kSessionPollIntervalMs);

}  // namespace xmlapi
