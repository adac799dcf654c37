#pragma once

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// Asks the agent for its sessions ("ListSessions") and answers the "SESSIONGUID" of the first
// one whose "BROKERUSERSID" is `user_sid` and whose "SESSIONTYPE" is `session_type`, that has a
// GUID and a "SESSIONID" other than -1; empty when there is none, or when the SID or the type
// is empty (logged at error level, nothing asked).
CORE::corestring GetSessionGUID(const CORE::corestring& user_sid, std::string_view session_type);

}  // namespace xmlapi
