#pragma once

namespace xmlapi {

// Failed sign-in attempts of the client session. Reset to 0 when the row is allocated.
int SessionGetAuthFailCount(int session_id);
// Adds one and returns the new count.
int SessionIncrementAuthFailCount(int session_id);
// Adds one and logs the new count instead of returning it.
void SessionIncrementAuthFailCountLogged(int session_id);
void SessionResetAuthFailCount(int session_id);

// Legs of the GSSAPI sign-in in progress, counted apart from the failed attempts so that neither
// can reset or advance the other. Adds one and returns the new count.
int SessionIncrementGssapiLegCount(int session_id);
void SessionResetGssapiLegCount(int session_id);

}  // namespace xmlapi
