#pragma once

// "get-application-session-connection": connects the client to the signed-in user's existing
// application session.

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// Appends one `application-session-connection` element: `new-connection-needed` false when the
// user's first connected or disconnected application session is connected to this very client;
// otherwise the session is reconnected ("StartSession") and the answer carries the connection
// details. APPLICATION_SESSION_CONNECT_ERROR when the session list is unavailable, the user has
// no application session, or the agent does not grant the reconnect.
void ProcessClientGetApplicationSessionConnectionRequest(RequestContext& context);

}  // namespace xmlapi
