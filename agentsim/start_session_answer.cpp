/*
 * Answers "StartSession" and "StartShadowSession". The protocol is chosen, then checked against
 * the scenario's offered protocols. A session is reconnected or created, and the grant carries
 * freshly generated random tokens and tickets. Refusals return true with an "ERROR-CODE", so the
 * message still counts as handled.
 */
#include <string>

#include "agent_codes.h"
#include "answers.h"
#include "random_text.h"
#include "tellbus/corestring.h"

namespace agentsim::answers {
namespace {

// Sizes in bytes of the random values passed to RandomHex.
constexpr size_t kTokenBytes = 16;
constexpr size_t kTicketBytes = 24;

// A request without a "PROTOCOL" bag or with an empty "NAME" gets `fallback`.
std::string RequestedProtocol(const PropertyBag& request, std::string_view fallback) {
  const std::string name = request.getBag("PROTOCOL").get("NAME");
  return name.empty() ? std::string(fallback) : name;
}

bool Offers(const Scenario& scenario, std::string_view protocol) {
  for (const std::string& offered : scenario.protocols) {
    if (SameText(offered, protocol)) return true;
  }
  return false;
}

// An empty port when the settings configure none for this protocol.
std::string PortOf(const StartSessionSettings& settings, std::string_view protocol) {
  for (const auto& [name, port] : settings.ports) {
    if (SameText(name, protocol)) return port;
  }
  return "";
}

// The "PROTOCOL" bag of a granted connection; the token is new for every connection.
PropertyBag ProtocolDetails(const StartSessionSettings& settings, const std::string& protocol) {
  PropertyBag details;
  details.add("NAME", protocol);
  details.add("HOST", settings.host);
  details.add("PORT", PortOf(settings, protocol));
  details.add("TOKEN", RandomHex(kTokenBytes));
  return details;
}

// Returns true: the refusal is an answer, carried only by "ERROR-CODE".
bool Refuse(std::string_view code, PropertyBag& reply) {
  reply.add("ERROR-CODE", code);
  return true;
}

// The reply's own code is the generic protocol failure, and the specific reason goes into the
// nested "PROTOCOL" bag.
bool RefuseProtocol(std::string_view protocol, std::string_view protocol_error,
                    PropertyBag& reply) {
  PropertyBag details;
  details.add("NAME", protocol);
  details.add("ERROR-CODE", protocol_error);
  reply.add("ERROR-CODE", kAgentProtocolFailure);
  reply.addBag("PROTOCOL", details);
  return true;
}

bool RefuseMismatch(std::string_view incompatible, PropertyBag& reply) {
  reply.add("ERROR-CODE", kAgentProtocolFamilyMismatch);
  reply.add("INCOMPATIBLEPROTOCOL", incompatible);
  return true;
}

// The scenario's "startSession.error" wins over everything the model would do.
bool RefuseAsScenarioSays(const StartSessionSettings& settings, std::string_view protocol,
                          PropertyBag& reply) {
  if (settings.error == kAgentProtocolFailure) {
    return RefuseProtocol(protocol, settings.protocol_error, reply);
  }
  if (settings.error == kAgentProtocolFamilyMismatch) {
    return RefuseMismatch(settings.incompatible_protocol, reply);
  }
  return Refuse(settings.error, reply);
}

bool RefuseUnavailableProtocol(const StartSessionSettings& settings, std::string_view protocol,
                               PropertyBag& reply) {
  // A scenario-set protocol error replaces the default "not available" code.
  const std::string code =
      settings.protocol_error.empty() ? kProtocolNotAvailable : settings.protocol_error;
  return RefuseProtocol(protocol, code, reply);
}

// The session number is taken from the machine's counter, which then moves on; with
// `next_session_id` at 3 the session gets "3" and the counter becomes 4. The returned reference
// lives only until `sessions` next changes.
Session& CreateSession(MachineState& machine, const PropertyBag& request,
                       const std::string& protocol, const std::string& type) {
  const std::string owner = request.get("BROKERUSERSID");
  CORE::corestring domain = request.get("DOMAINNAME");
  // A smart-card sign-in may bring its domain under "SMARTCARDDOMAIN" instead.
  if (domain.empty()) domain = request.get("SMARTCARDDOMAIN");
  Session session;
  session.fields.add("SESSIONID", std::to_string(machine.next_session_id++));
  session.fields.add("SESSIONGUID", CORE::corestring::newGuid());
  session.fields.add("STATE", "Connected");
  session.fields.add("USERSID", owner);
  session.fields.add("BROKERUSERSID", owner);
  session.fields.add("USERDN", request.get("USERDN"));
  session.fields.add("USERNAME", request.get("USERNAME"));
  session.fields.add("DOMAINNAME", domain);
  session.fields.add("SESSIONTYPE", type);
  session.fields.add("CONNECTIONID", request.get("CONNECTIONID"));
  session.fields.add("PROTOCOL", protocol);
  machine.scenario.sessions.push_back(std::move(session));
  return machine.scenario.sessions.back();
}

void Reconnect(Session& session, const PropertyBag& request, const std::string& protocol) {
  session.fields.set("STATE", "Connected");
  session.fields.set("CONNECTIONID", request.get("CONNECTIONID"));
  // An existing protocol is kept; it is filled only for a session that has none yet.
  if (session.fields.get("PROTOCOL").empty()) session.fields.set("PROTOCOL", protocol);
}

void AddFrameworkChannel(const StartSessionSettings& settings, PropertyBag& reply) {
  reply.add("FRAMEWORKCHANNELTICKET", RandomHex(kTicketBytes));
  // The algorithm bag is sent only when thumbprints are configured and non-empty.
  if (settings.thumbprints && !settings.thumbprints->empty()) {
    PropertyBag algorithms;
    for (const auto& [algorithm, thumbprint] : *settings.thumbprints) {
      algorithms.add(algorithm, thumbprint);
    }
    reply.addBag("FRAMEWORKALGORITHMSUPPORTED", algorithms);
  }
  reply.add("FRAMEWORKSSLALGORITHM", settings.ssl_algorithm);
  reply.add("FRAMEWORKSSLTHUMBPRINT", settings.ssl_thumbprint);
}

bool Grant(const StartSessionSettings& settings, const Session& session,
           const std::string& protocol, PropertyBag& reply) {
  // An empty "ERROR-CODE" marks the grant as successful.
  reply.add("ERROR-CODE", "");
  reply.add("SESSIONID", session.fields.get("SESSIONID"));
  reply.addBag("PROTOCOL", ProtocolDetails(settings, protocol));
  reply.add("TICKET", RandomHex(kTicketBytes));
  AddFrameworkChannel(settings, reply);
  return true;
}

}  // namespace

// Reconnects the owner's session of the requested type, or creates one while the machine has
// room. A session runs one protocol for its whole life.
bool StartSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  const StartSessionSettings& settings = machine.scenario.start_session;
  // Without a requested protocol, the first offered one is used. With nothing offered, the name is
  // empty and fails the Offers check below.
  const std::string protocol = RequestedProtocol(
      request, machine.scenario.protocols.empty() ? "" : machine.scenario.protocols.front());
  // A scenario error is answered before the protocol or any session is looked at.
  if (!settings.error.empty()) return RefuseAsScenarioSays(settings, protocol, reply);
  if (!Offers(machine.scenario, protocol)) {
    return RefuseUnavailableProtocol(settings, protocol, reply);
  }
  const std::string type = request.get("SESSIONTYPE", "DESKTOP");
  Session* session = FindOwnedSession(machine.scenario, request.get("BROKERUSERSID"), type);
  if (session != nullptr) {
    const CORE::corestring running = session->fields.get("PROTOCOL");
    // A session with no recorded protocol accepts any protocol; otherwise a different one is
    // refused with the running protocol's name.
    if (!running.empty() && !SameText(running, protocol)) return RefuseMismatch(running, reply);
    Reconnect(*session, request, protocol);
    return Grant(settings, *session, protocol, reply);
  }
  // The limit is checked only for new sessions, so reconnecting works even on a full machine.
  if (static_cast<int64_t>(machine.scenario.sessions.size()) >= machine.scenario.max_sessions) {
    return Refuse(kAgentMaxSessions, reply);
  }
  return Grant(settings, CreateSession(machine, request, protocol, type), protocol, reply);
}

// Joins the session named by "SESSIONGUID" as a shadow; shadows are served over "BRISQ" unless
// the client asks for another offered protocol.
bool StartShadowSession(MachineState& machine, const PropertyBag& request, PropertyBag& reply) {
  // Shadowing never consults the scenario's start error or the session limit, and its reply
  // carries no ticket or framework channel.
  const StartSessionSettings& settings = machine.scenario.start_session;
  const std::string protocol = RequestedProtocol(request, "BRISQ");
  if (!Offers(machine.scenario, protocol)) {
    return RefuseUnavailableProtocol(settings, protocol, reply);
  }
  const Session* owner_session = FindSessionByGuid(machine.scenario, request.get("SESSIONGUID"));
  if (owner_session == nullptr) return Refuse(kAgentSessionNotFound, reply);
  reply.add("ERROR-CODE", "");
  // "ALLOWUSB" appears only when the owner's session sets it.
  if (owner_session->shadow_allow_usb) reply.addBool("ALLOWUSB", *owner_session->shadow_allow_usb);
  reply.addBag("PROTOCOL", ProtocolDetails(settings, protocol));
  return true;
}

}  // namespace agentsim::answers
