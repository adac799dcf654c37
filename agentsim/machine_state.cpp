/*
 * Holds the lookups that message answers run over the simulated machine's sessions. A session is
 * found by a field of its property bag: "SESSIONID", "SESSIONGUID", or the owner SID together with
 * "SESSIONTYPE". The finders return pointers into scenario.sessions, which stay valid only until
 * that vector changes.
 */
#include "machine_state.h"

#include <algorithm>
#include <cctype>

#include "tellbus/corestring.h"

namespace agentsim {

bool SameText(std::string_view a, std::string_view b) {
  // Each byte is widened to unsigned char before tolower, which keeps bytes above 127 defined;
  // texts of different length never match.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::string OwnerOf(const Session& session) {
  CORE::corestring owner = session.fields.get("BROKERUSERSID");
  // An empty "BROKERUSERSID" counts the same as a missing one and falls through to "USERSID".
  return owner.empty() ? session.fields.get("USERSID") : owner;
}

int32_t FirstFreeSessionId(const Scenario& scenario) {
  int32_t next = 2;
  for (const Session& session : scenario.sessions) {
    const CORE::corestring id = session.fields.get("SESSIONID");
    // Sessions whose "SESSIONID" is not numeric are skipped: ids 5 and 3 give 6, while ids 0 and 1
    // give the floor of 2.
    if (id.isNum()) next = std::max(next, id.toInt(0) + 1);
  }
  return next;
}

Session* FindSessionById(Scenario& scenario, int32_t session_id) {
  for (Session& session : scenario.sessions) {
    const CORE::corestring id = session.fields.get("SESSIONID");
    if (id.isNum() && id.toInt(-1) == session_id) return &session;
  }
  return nullptr;
}

Session* FindSessionByGuid(Scenario& scenario, std::string_view guid) {
  // An empty GUID is refused first, so it never matches a session whose "SESSIONGUID" is missing
  // or empty.
  if (guid.empty()) return nullptr;
  for (Session& session : scenario.sessions) {
    if (SameText(session.fields.get("SESSIONGUID"), guid)) return &session;
  }
  return nullptr;
}

Session* FindOwnedSession(Scenario& scenario, std::string_view owner, std::string_view type) {
  if (owner.empty()) return nullptr;
  for (Session& session : scenario.sessions) {
    // The owner compares exactly and the type compares without case; a session with no
    // "SESSIONTYPE" counts as "DESKTOP".
    if (OwnerOf(session) == owner && SameText(session.fields.get("SESSIONTYPE", "DESKTOP"), type)) {
      return &session;
    }
  }
  return nullptr;
}

}  // namespace agentsim
