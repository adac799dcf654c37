#pragma once

// The lists a client session keeps: what the client declared it supports, the icons it was
// handed, and the SIDs of the signed-in user's groups. Look-ups ignore case.

#include <string_view>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

// Features and authentication types the client declared in "get-configuration". A value already
// in the list is not added twice.
void SessionAddClientFeature(int session_id, std::string_view feature);
bool SessionHasClientFeature(int session_id, std::string_view feature);
void SessionAddAuthType(int session_id, std::string_view auth_type);
bool SessionHasAuthType(int session_id, std::string_view auth_type);

// Hashes of the icons listed to this client; only those are served to it.
void SessionAddIconHash(int session_id, std::string_view icon_hash);
bool SessionHasIconHash(int session_id, std::string_view icon_hash);
void SessionClearIconHashes(int session_id);

// The user's SID and group SIDs (filled by SessionSetTokenGroups); empty
// unless the session is signed in.
std::vector<CORE::corestring> SessionGetTokenGroups(int session_id);

}  // namespace xmlapi
