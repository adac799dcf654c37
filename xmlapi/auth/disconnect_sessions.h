#pragma once

namespace xmlapi {

// Disconnects the client session's user's remote sessions that are not disconnected yet:
// application sessions with `application_sessions`, else desktop sessions; with
// `match_connection` only those started through this client session (CONNECTIONID equal to its
// cookie); with `all` every one, else the first only.
void disconnectExistingSessions(int session_id, bool all, bool application_sessions,
                                bool match_connection);

}  // namespace xmlapi
