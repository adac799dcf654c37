/*
 * Answers the session-control messages against the simulated machine's scenario: each handler
 * finds its session by "SESSIONID" or "SESSIONGUID" and changes or removes it. An unknown session
 * gets the same "not found" error from every handler. Every handler returns true, so a refusal is
 * only the error set on the reply.
 */
#include "agent_codes.h"
#include "answers.h"

namespace agentsim::answers {
namespace {

// "SESSIONID" comes as an integer from some senders and as text from others; both read the same.
Session* RequestedSession(MachineState& machine, const PropertyBag& request) {
  return FindSessionById(machine.scenario, request.getInt("SESSIONID", -1));
}

// Always true, so the caller can return its result directly and still report the message as
// handled.
bool NoSuchSession(PropertyBag& reply) {
  reply.setError(kErrorSessionNotFound, kSessionNotFoundText);
  return true;
}

// Matches by address, so `gone` must point into `scenario.sessions`; any other pointer removes
// nothing.
void RemoveSession(Scenario& scenario, const Session* gone) {
  std::erase_if(scenario.sessions, [gone](const Session& session) { return &session == gone; });
}

}  // namespace

// Only checks that the session exists; the reply carries nothing else on success.
bool StartProcess(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  if (RequestedSession(machine, request) == nullptr) return NoSuchSession(reply);
  return true;
}

// A locked session stays: the reply says so with "SESSIONLOCKED" and an error.
bool LogoutSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  Session* session = RequestedSession(machine, request);
  if (session == nullptr) return NoSuchSession(reply);
  if (session->locked) {
    reply.addBool("SESSIONLOCKED", true);
    reply.setError(kErrorAccessDenied, "The session is locked.");
    return true;
  }
  // `session` points into the vector being erased and must not be used after this call.
  RemoveSession(machine.scenario, session);
  return true;
}

// The session stays in the list with its fields; only its state changes.
bool DisconnectSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  Session* session = RequestedSession(machine, request);
  if (session == nullptr) return NoSuchSession(reply);
  session->fields.set("STATE", "Disconnected");
  return true;
}

bool UnlockSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  // Unlike the other handlers, the session is found by its GUID, not its number.
  Session* session = FindSessionByGuid(machine.scenario, request.get("SESSIONGUID"));
  if (session == nullptr) return NoSuchSession(reply);
  session->locked = false;
  return true;
}

}  // namespace agentsim::answers
