/*
 * Disconnects remote sessions belonging to one client's user. It lists the agent's sessions once
 * and filters each "SESSION" entry by state, owner and type, and optionally by connection cookie.
 * It then sends "DisconnectSession" to DesktopManager for each match. Unless `all` is set, the
 * walk stops after the first disconnect. Disconnect replies are logged at trace level and
 * otherwise not checked.
 */
#include "xmlapi/agent/disconnect_sessions.h"

#include <strings.h>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// Compares ASCII text without regard to case.
bool SameText(const CORE::corestring& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Whether the listed session is one this call may disconnect. A client session without a user
// owns nothing, not even remote sessions the agent lists without an owner.
bool IsCandidate(const CORE::PropertyBag& session, const CORE::corestring& user_sid,
                 bool application_sessions) {
  CORE::corestring user = session.get("USERSID");
  // The owner is BROKERUSERSID with USERSID as the fallback, the same rule SessionOwner applies
  // elsewhere.
  CORE::corestring owner = session.get("BROKERUSERSID", user);
  // Only already-disconnected sessions are skipped, so any other state, not just Connected,
  // remains a candidate.
  if (SameText(session.get("STATE"), "Disconnected")) return false;
  // The SID is compared exactly, case included.
  if (user_sid.empty() || owner != user_sid) return false;
  // The type is compared without case, and unlike FindUserSessions no "DESKTOP" default is
  // supplied when SESSIONTYPE is missing.
  return SameText(session.get("SESSIONTYPE"), application_sessions ? "APPLICATION" : "DESKTOP");
}

bool ConnectionMatches(const CORE::PropertyBag& session, const CORE::corestring& cookie) {
  // The cookie is compared exactly against the listed CONNECTIONID.
  if (session.get("CONNECTIONID") != cookie) {
    __SysMessage(kLogDebug, kModule,
                 "Skipping disconnect as JSESSIONID and CONNECTIONID do not match");
    return false;
  }
  __SysMessage(kLogTrace, kModule, "JSESSIONID and CONNECTIONID match");
  return true;
}

void Disconnect(const CORE::PropertyBag& session, const CORE::corestring& owner) {
  CORE::corestring remote_id = session.get("SESSIONID");
  __SysMessage(kLogTrace, kModule, "Disconnecting existing session for user %s, sessionId=%d",
               owner.c_str(), remote_id.toInt());
  CORE::PropertyBag request;
  CORE::corestring user_dn = session.get("USERDN");
  // USERDN is forwarded only when the listed session has one.
  if (!user_dn.empty()) request.add("USERDN", user_dn);
  request.add("SESSIONID", remote_id);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "DisconnectSession request bag: %s",
                 FlattenBagRedacted(request).c_str());
  }
  CORE::PropertyBag reply;
  // The result is not checked, so a failed disconnect does not stop the walk over later entries.
  CORE::MessageHandler::SendMsg(kDesktopManager, "DisconnectSession", request, reply);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "DisconnectSession response bag: %s",
                 FlattenBagRedacted(reply).c_str());
  }
}

}  // namespace

void disconnectExistingSessions(const ClientSessionOwner& client, bool all,
                                bool application_sessions, bool match_connection) {
  CORE::PropertyBag reply;
  ListAgentSessionsForTrace(&reply);
  CORE::PropertyBag session;
  for (size_t cursor = reply.getNextBag("SESSION", session, 0); cursor != 0;
       cursor = reply.getNextBag("SESSION", session, cursor)) {
    if (!IsCandidate(session, client.user_sid, application_sessions)) continue;
    if (match_connection && !ConnectionMatches(session, client.cookie)) continue;
    // The owner is passed only for the log line.
    Disconnect(session, session.get("BROKERUSERSID", session.get("USERSID")));
    // With `all` false, the first candidate that passes the filters is disconnected and the rest
    // are left alone, even if they also match.
    if (!all) return;
  }
}

}  // namespace xmlapi
