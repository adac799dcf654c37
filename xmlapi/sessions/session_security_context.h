#pragma once

// GSSAPI security contexts held by the agent's "WinAuth" worker on behalf of a client session.
// A context that the session no longer needs is closed there ("GSSAPI_CloseSecurityContext");
// the close is sent while the table lock is held and its reply is not examined.

#include "tellbus/corestring.h"

namespace xmlapi {

// The worker that holds the contexts and the message that closes one.
inline constexpr const char* kWinAuthWorker = "WinAuth";
inline constexpr const char* kCloseSecurityContextMessage = "GSSAPI_CloseSecurityContext";

// Records `context_id` as the session's current context after a completed leg, closing the
// contexts it supersedes. Clients that declared "gssapi-v2" keep one context; older clients keep
// the current and the previous one.
void SessionSetSecurityContext(int session_id, const CORE::corestring& context_id);

// Closes both of the session's contexts.
void SessionCloseSecurityContexts(int session_id);

// Closes `context_id` (a failed leg, a refused user) whether or not the session has recorded it
// yet, and forgets it in the session so that it is not closed a second time later.
void SessionCloseSecurityContext(int session_id, const CORE::corestring& context_id);

CORE::corestring SessionGetSecurityContextId(int session_id);
CORE::corestring SessionGetPreviousSecurityContextId(int session_id);

}  // namespace xmlapi
