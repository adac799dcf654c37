#pragma once

// "get-application-connection" (also "application-connection"): starts a published application
// for the signed-in user, inside the user's application session this client is connected to, or
// else in a new or reconnected application session the client must connect to.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// Appends one `application-connection` element: `new-connection-needed` false after
// "StartProcess" into the connected session, true with the connection details after
// "StartSession"; NOT_ENTITLED for an application the user may not start (or an identifier no
// application list handed out), APPLICATION_LAUNCH_ERROR when the agent cannot start it.
void ProcessClientGetApplicationConnectionRequest(RequestContext& context);

// The "SESSIONID" of the first "SESSION" of the "ListSessions" `reply` that the client session's
// user owns (exactly), whose "SESSIONTYPE" is "APPLICATION", whose "CONNECTIONID" is the client
// session's cookie and whose "STATE" is "Connected" (type and state in any case); "" for none.
CORE::corestring FindConnectedApplicationSession(int session_id, const CORE::PropertyBag& reply);

}  // namespace xmlapi
