#pragma once

// The collaboration (shadow) sessions a user has been invited to join, as "get-launch-items"
// lists them.

#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/sessions/shadow_entry.h"

namespace xmlapi {

// Appends one `shadow-session` element per entry of `entries`, in order (`id`, `name`, `type`
// "desktop" or "application", then the "BRISQ" protocol as the agent's "ListSessions" reply
// `list_reply` offers it). Shadows are served over "BRISQ" only: a client whose
// `shadow_request` ("shadow-sessions" of the request, or the application protocols remembered for
// the client session) lists no "BRISQ" gets nothing, and the omission is logged.
void ProcessShadowSessionsRequest(const CORE::PropertyBag& shadow_request,
                                  CORE::corestring& response, int session_id,
                                  const CORE::PropertyBag& list_reply,
                                  const std::vector<ShadowEntry>& entries);

}  // namespace xmlapi
