#pragma once

// Orders on one of the user's remote sessions: log it off ("kill-session") or disconnect it and
// leave it running ("disconnect-session"). A session is only ordered about when the agent's
// current session list shows it belongs to the signed-in user.

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "kill-session": sends "LogoutSession" for the request's "session-id" and answers in
// `kill-session`; a locked session answers "Session locked".
void ProcessClientKillSessionRequest(RequestContext& context);

// "disconnect-session": sends "DisconnectSession" for the request's "session-id" and answers in
// `disconnect-session`.
void ProcessClientDisconnectSessionRequest(RequestContext& context);

}  // namespace xmlapi
