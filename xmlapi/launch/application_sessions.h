#pragma once

// The user's running application sessions, listed so that the client can get back to them.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Appends one `application-session` element per connected or disconnected application session
// the user owns in the agent's "ListSessions" `reply`; nothing when the reply is not valid.
// `params` may hold the client's "supported-protocols" for applications.
void BuildApplicationSessionList(const CORE::PropertyBag& params, CORE::corestring& response,
                                 int session_id, const CORE::PropertyBag& reply);

}  // namespace xmlapi
