#pragma once

#include "tellbus/corestring.h"

namespace xmlapi {

// A client session as the agent's session list knows it: the user who signed in through it and
// the cookie that the remote sessions it started carry as their CONNECTIONID.
struct ClientSessionOwner {
  CORE::corestring user_sid;  // empty: the client session owns no remote session
  CORE::corestring cookie;
};

// Disconnects the client session's user's remote sessions that are not disconnected yet:
// application sessions with `application_sessions`, else desktop sessions; with
// `match_connection` only those started through this client session (CONNECTIONID equal to its
// cookie); with `all` every one, else the first only.
void disconnectExistingSessions(const ClientSessionOwner& client, bool all,
                                bool application_sessions, bool match_connection);

}  // namespace xmlapi
