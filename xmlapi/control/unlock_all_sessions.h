#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "unlock-all-sessions": asks the agent ("UnlockSession") to unlock the user's remote session
// of the last launched type with the credential cached in the client session, and answers
// `unlock-all-sessions` ok, or the UNLOCK_ALL_SESSIONS_ERROR element when the single sign-on is
// locked, no usable credential is cached or the agent refuses.
void ProcessClientUnlockAllSessions(RequestContext& context);

}  // namespace xmlapi
