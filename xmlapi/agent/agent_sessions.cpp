/*
 * Queries and filters the agent's "ListSessions" reply. Sessions are walked as "SESSION" sub-bags
 * with getNextBag and filtered by state, owner and type. An owner is read from "BROKERUSERSID",
 * falling back to "USERSID". FindUserSessions and FindUserSessionIds work on a reply the caller
 * already fetched, while IsUserSession fetches its own through ListAgentSessionsForTrace. State
 * and type comparisons ignore case, but SID comparisons do not.
 */
#include "xmlapi/agent/agent_sessions.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// strcasecmp compares ASCII letters without regard to case, so "connected" matches "Connected".
bool SameWord(const corestring& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Connected and disconnected sessions are the ones a client can get back to; the agent may list
// sessions in other states (logging off, listening) that belong to nobody's desktop.
bool IsReconnectable(const PropertyBag& session) {
  corestring state = session.get("STATE");
  return SameWord(state, "Connected") || SameWord(state, "Disconnected");
}

bool IsOwnedBy(const PropertyBag& session, const corestring& user_sid) {
  // The empty-SID check comes first, so a client without a user never matches a session whose
  // owner fields read empty.
  return !user_sid.empty() && SessionOwner(session) == user_sid;
}

}  // namespace

PropertyBag ListAgentSessions(const PropertyBag& request) {
  PropertyBag reply;
  // The send's result is dropped, and callers judge the reply through IsAgentListValid instead.
  CORE::MessageHandler::SendMsg(kDesktopManager, "ListSessions", request, reply);
  return reply;
}

bool IsAgentListValid(const PropertyBag& reply) {
  return SameWord(reply.get("ERROR-CODE"), "AGENT_ERR_OK");
}

corestring SessionOwner(const PropertyBag& session) {
  // The broker-assigned owner wins, and USERSID is only the default used when BROKERUSERSID is
  // absent.
  return session.get("BROKERUSERSID", session.get("USERSID"));
}

corestring ClientSessionState(const PropertyBag& session) {
  corestring state = session.get("STATE");
  // Each byte goes through unsigned char because std::tolower on a negative char value is
  // undefined. For example, "Disconnected" becomes "disconnected".
  for (char& c : state) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return state;
}

std::vector<PropertyBag> FindUserSessions(const PropertyBag& reply, const corestring& user_sid,
                                          std::string_view session_type) {
  std::vector<PropertyBag> found;
  const corestring wanted_type(session_type);
  PropertyBag session;
  // getNextBag fills `session` and returns the cursor for the next search. A returned 0 ends the
  // walk, so the loop starts from 0 and stops at the first 0.
  for (size_t cursor = reply.getNextBag("SESSION", session, 0); cursor != 0;
       cursor = reply.getNextBag("SESSION", session, cursor)) {
    if (!IsReconnectable(session) || !IsOwnedBy(session, user_sid)) continue;
    // A session without SESSIONTYPE counts as "DESKTOP", so a request for "desktop" also returns
    // untyped sessions.
    if (!SameWord(session.get("SESSIONTYPE", "DESKTOP"), wanted_type.c_str())) continue;
    found.push_back(session);
  }
  return found;
}

std::vector<int> FindUserSessionIds(const PropertyBag& reply, const corestring& user_sid) {
  std::vector<int> ids;
  PropertyBag session;
  for (size_t cursor = reply.getNextBag("SESSION", session, 0); cursor != 0;
       cursor = reply.getNextBag("SESSION", session, cursor)) {
    // Unlike FindUserSessions, no state or type filter applies here, so owned sessions in any
    // state count. An entry without a numeric SESSIONID adds -1.
    if (IsOwnedBy(session, user_sid)) ids.push_back(session.getInt("SESSIONID", -1));
  }
  return ids;
}

bool IsUserSession(const corestring& user_sid, int session_number) {
  PropertyBag reply;
  // The list is fetched before the negative-number check, so even a rejected number costs one
  // round trip to the agent. The message result is not checked; an unusable reply just yields no
  // ids.
  ListAgentSessionsForTrace(&reply);
  // A listed session without a number reads as -1, which names no session to act on.
  if (session_number < 0) return false;
  std::vector<int> ids = FindUserSessionIds(reply, user_sid);
  return std::find(ids.begin(), ids.end(), session_number) != ids.end();
}

}  // namespace xmlapi
