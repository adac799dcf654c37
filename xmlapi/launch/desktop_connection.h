#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "get-desktop-connection": asks the agent to start the user's desktop session or reconnect
// the existing one, handing over the user's credentials for single sign-on, and appends one
// `desktop-connection` element with the connection details or, when the agent refuses, the
// DESKTOP_LAUNCH_ERROR element with the agent's own error codes. The user's other connected
// desktop session is disconnected first unless `skipDisconnectSession` is set.
void ProcessClientGetDesktopConnectionRequest(RequestContext& context);

}  // namespace xmlapi
