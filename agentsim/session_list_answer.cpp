/*
 * Builds the "ListSessions" reply from the scenario: the scenario's error code comes first, and
 * only when it is OK do the sessions, offered protocols, listeners, domains and counts follow.
 */
#include "agent_codes.h"
#include "answers.h"

namespace agentsim::answers {
namespace {

// One nested bag per value, each under the same entry name; for example protocols {"RDP", "BRISQ"}
// become two "PROTOCOL" bags, each with one "NAME".
void AddNamedEntries(PropertyBag& reply, const char* entry, const char* field,
                     const std::vector<std::string>& values) {
  for (const std::string& value : values) {
    PropertyBag bag;
    bag.add(field, value);
    reply.addBag(entry, bag);
  }
}

}  // namespace

// "ALL" is accepted but changes nothing: the simulated machine lists every session either way.
bool ListSessions(MachineState& machine, const PropertyBag& /*request*/, PropertyBag& reply) {
  const Scenario& scenario = machine.scenario;
  reply.add("ERROR-CODE", scenario.list_sessions_error);
  // A scenario that sets an error gets a reply holding only "ERROR-CODE".
  if (!SameText(scenario.list_sessions_error, kAgentOk)) return true;
  for (const Session& session : scenario.sessions) reply.addBag("SESSION", session.fields);
  AddNamedEntries(reply, "PROTOCOL", "NAME", scenario.protocols);
  AddNamedEntries(reply, "LISTENERS", "LISTENER", scenario.listeners);
  AddNamedEntries(reply, "DOMAIN", "NAME", scenario.domains);
  reply.addInt("MAXSESSIONS", scenario.max_sessions);
  // The count is taken from the sessions actually listed, not from the scenario.
  reply.addInt("SESSIONCOUNT", static_cast<int32_t>(scenario.sessions.size()));
  return true;
}

}  // namespace agentsim::answers
