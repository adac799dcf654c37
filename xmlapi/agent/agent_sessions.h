#pragma once

// The "ListSessions" exchange with the agent's "DesktopManager" worker and the look-ups over its
// reply: the remote sessions on the machine ("SESSION" entries), the display protocols the agent
// serves ("PROTOCOL" entries) and whether the list is valid ("ERROR-CODE").

#include <string_view>
#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Sends "ListSessions" with `request` to "DesktopManager", waiting without time limit, and
// returns the reply. A message that is not handled gives an empty reply, which is not valid.
CORE::PropertyBag ListAgentSessions(const CORE::PropertyBag& request);

// True when the reply's "ERROR-CODE" is "AGENT_ERR_OK" (any case).
bool IsAgentListValid(const CORE::PropertyBag& reply);

// The user a listed session belongs to: its "BROKERUSERSID", else its "USERSID".
CORE::corestring SessionOwner(const CORE::PropertyBag& session);

// The session's "STATE" in lower case, as clients are shown it.
CORE::corestring ClientSessionState(const CORE::PropertyBag& session);

// The "SESSION" entries that `user_sid` owns (compared exactly), whose "STATE" is "Connected" or
// "Disconnected" and whose "SESSIONTYPE" (absent: "DESKTOP") is `session_type`, in reply order.
// An empty SID owns nothing.
std::vector<CORE::PropertyBag> FindUserSessions(const CORE::PropertyBag& reply,
                                                const CORE::corestring& user_sid,
                                                std::string_view session_type);

// The "SESSIONID" of every "SESSION" entry that `user_sid` owns, in reply order, as an integer
// (-1 when absent or not a number). An empty SID owns nothing.
std::vector<int> FindUserSessionIds(const CORE::PropertyBag& reply,
                                    const CORE::corestring& user_sid);

// Asks the agent for its sessions and answers whether `session_number` is one of those owned by
// `user_sid`. A negative number names no session and is never the user's.
bool IsUserSession(const CORE::corestring& user_sid, int session_number);

}  // namespace xmlapi
