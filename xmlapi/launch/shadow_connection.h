#pragma once

// "get-desktop-connection" with a "shadow-session-id": joining another user's remote session as a
// shadow, on that user's invitation.

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// Looks the invitation up again (offers change at any time), finds the owner's remote session,
// asks the agent to start the shadow connection ("StartShadowSession", "BRISQ" unless the request
// names another protocol) and appends one `desktop-connection` element: the shadow session id,
// the redirection switches and the connection details, or the DESKTOP_LAUNCH_ERROR element (not
// entitled, or the agent's refusal with its `agent-response`).
void ProcessClientGetShadowSessionConnectionRequest(RequestContext& context);

}  // namespace xmlapi
