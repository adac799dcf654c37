#pragma once

// Restarting the machine at the client's request: "reset-desktop" and "perform-action", which
// the administrator must allow with `resetEnabled`.

#include <string_view>

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// Restarts the machine when `resetEnabled` (policy first, read at every request) is true, and
// answers in an element named `element_name`: ok once the restart has been asked for, else the
// RESET_DESKTOP_ERROR element.
void ProcessClientResetDesktopRequest(RequestContext& context, std::string_view element_name);

// "reset-desktop": ProcessClientResetDesktopRequest answering in `reset-desktop`.
void ProcessClientResetDesktop(RequestContext& context);

// "perform-action": a "desktop" bag whose "type" is "restart" or "reset" (any case) restarts
// the machine, answering in `perform-action-restart` or `perform-action-reset`; anything else
// answers a bare UNRECOGNIZED_CONTENT error element.
void ProcessClientPerformActionRequest(RequestContext& context);

}  // namespace xmlapi
