#pragma once

namespace xmlapi {

// Failed sign-in attempts of the client session (the GSSAPI exchange also uses it to count its
// legs). Reset to 0 when the row is allocated.
int SessionGetAuthFailCount(int session_id);
// Adds one and returns the new count.
int SessionIncrementAuthFailCount(int session_id);
// Adds one and logs the new count instead of returning it.
void SessionIncrementAuthFailCountLogged(int session_id);
void SessionResetAuthFailCount(int session_id);

}  // namespace xmlapi
