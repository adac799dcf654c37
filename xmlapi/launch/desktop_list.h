#pragma once

// The machine's one desktop as the client sees it: its session state, the user's preferences,
// the reset permission, the protocols agent and client share, and the agent's clock.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// Appends one `desktops` element. `params` may hold the client's "supported-protocols"; `reply`
// is the agent's "ListSessions" reply. The `desktop` element (preceded by the result element
// with `with_result`) is listed only when the user is entitled to the desktop and the reply is
// valid. `shadow_offered` is true when the user has collaboration sessions to join.
void BuildDesktopList(const CORE::PropertyBag& params, CORE::corestring& response, int session_id,
                      bool with_result, const CORE::PropertyBag& reply, bool shadow_offered);

// Handles "get-desktops" for a signed-in client session.
void GetDesktops(RequestContext& context);

}  // namespace xmlapi
