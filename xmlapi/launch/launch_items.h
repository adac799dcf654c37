#pragma once

// "get-launch-items": everything a signed-in user can start or get back to on this machine.

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// Handles "get-launch-items": the desktop, the published applications, the user's application
// sessions and the collaboration sessions the user may join, each when the request asks for it.
// The result is always "ok"; a failed session list only leaves the desktop out.
void GetLaunchItems(RequestContext& context);

}  // namespace xmlapi
