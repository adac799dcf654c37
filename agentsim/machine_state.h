#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"

namespace agentsim {

// The simulated machine as the message answers see it. Guarded by AgentModel's mutex.
struct MachineState {
  Scenario scenario;
  int32_t next_session_id = 2;
  std::vector<std::string> notify_queues;  // the queues that asked to be told of changes
};

// Protocol names, states and session types compare without regard to ASCII case.
bool SameText(std::string_view a, std::string_view b);

// A session belongs to its "BROKERUSERSID", else to its "USERSID".
std::string OwnerOf(const Session& session);

// The number after the highest numeric "SESSIONID", but at least 2 (0 and 1 are the console's).
int32_t FirstFreeSessionId(const Scenario& scenario);

// Null when no session matches.
Session* FindSessionById(Scenario& scenario, int32_t session_id);
Session* FindSessionByGuid(Scenario& scenario, std::string_view guid);
// The first session of `owner` (SIDs compare exactly) whose "SESSIONTYPE" (default "DESKTOP")
// is `type`.
Session* FindOwnedSession(Scenario& scenario, std::string_view owner, std::string_view type);

}  // namespace agentsim
