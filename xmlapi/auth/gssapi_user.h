#pragma once

#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

// Who signed in through a completed GSSAPI context.
struct GssapiUser {
  CORE::corestring sid;                  // "" when the agent could not tell
  std::vector<CORE::corestring> groups;  // the user's group SIDs, in the agent's order
};

// Asks "WinAuth" for the user of the completed context `context_id` (through a user context
// that is released again on every path) and whether that user is a member of the
// direct-connection users group. `user` receives what the agent told.
bool isAuthorizedGssapiUser(const CORE::corestring& context_id, GssapiUser* user);

}  // namespace xmlapi
