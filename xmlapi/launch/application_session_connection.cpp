/*
 * Handles a client's request to get back to its own application session. It may first disconnect
 * the user's other sessions, then fetches the agent's session list and picks the user's first
 * application session. If this client is already showing that session, it answers that no new
 * connection is needed. Otherwise it asks the agent to restart the session and hands back
 * connection details. Every path appends exactly one application-session-connection element, with
 * failures differing only in their message.
 */
#include "xmlapi/launch/application_session_connection.h"

#include <strings.h>

#include <vector>

#include "tellbus/log.h"
#include "xmlapi/agent/agent_sessions.h"
#include "xmlapi/agent/disconnect_sessions.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/application_start.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

constexpr const char* kConnectError = "APPLICATION_SESSION_CONNECT_ERROR";

void AppendErrorAnswer(corestring& response, const char* message) {
  response += "<application-session-connection>";
  appendErrorElement(response, kConnectError, message, "");
  response += "</application-session-connection>";
}

// The user's application session to get back to: the first connected or disconnected one.
bool FindApplicationSession(int session_id, const PropertyBag& sessions, PropertyBag* found) {
  // Sessions are matched by the client session's SID. Only the first candidate is used, so when
  // there are several application sessions the earliest in the agent's list wins.
  std::vector<PropertyBag> candidates =
      FindUserSessions(sessions, SessionGetSid(session_id), "APPLICATION");
  if (candidates.empty()) return false;
  *found = candidates.front();
  __SysMessage(
      kLogTrace, kModule, "Found existing %s application session for user %s, sessionId=%d",
      found->get("STATE").c_str(), SessionOwner(*found).c_str(), found->getInt("SESSIONID", -1));
  return true;
}

bool IsShownByThisClient(int session_id, const PropertyBag& session) {
  // STATE is compared in any case, the cookie exactly. A session without CONNECTIONID is compared
  // as "(none)", which matches only a cookie with that very text.
  return strcasecmp(session.get("STATE").c_str(), "Connected") == 0 &&
         session.get("CONNECTIONID", "(none)") == SessionGetCookie(session_id);
}

void Reconnect(RequestContext& context, const PropertyBag& sessions) {
  const corestring protocol = RequestedApplicationProtocol(context.request);
  __SysMessage(kLogTrace, kModule, "Protocol in get-application-session-connection = %s",
               protocol.c_str());
  PropertyBag request = BuildApplicationStartRequest(context.session_id, context.request,
                                                     context.host, protocol, false);
  SessionSetLaunchType(context.session_id, "APPLICATION");
  PropertyBag reply;
  int result = SendStartSession(request, &reply, StartSessionTrace::kReconnect);
  // A refusal comes as an "ERROR-CODE" in a handled reply, or as no answer at all: neither
  // carries the address, port and ticket the client would connect with.
  if (!IsStartGranted(result, reply)) {
    AppendErrorAnswer(context.response, "Failed to restart session");
    return;
  }
  context.response += "<application-session-connection>";
  // The id echoed back is the client's own application-session-id, not a value from the agent's
  // reply.
  AppendNewConnection(context, context.request.get("application-session-id"), reply, sessions);
  context.response += "</application-session-connection>";
}

}  // namespace

void ProcessClientGetApplicationSessionConnectionRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing get-application-session-connection");
  // Disconnecting happens before listing, so the list reflects the sessions that remain
  // afterwards.
  if (context.request.getBool("disconnect-all-sessions", false)) {
    disconnectExistingSessions(SessionGetOwner(context.session_id), true, true, true);
  }
  PropertyBag sessions;
  if (!ListSessionsForApplication(&sessions)) {
    AppendErrorAnswer(context.response, "Failed to get session information");
    return;
  }
  PropertyBag session;
  if (!FindApplicationSession(context.session_id, sessions, &session)) {
    AppendErrorAnswer(context.response, "Failed to find existing session");
    return;
  }
  if (IsShownByThisClient(context.session_id, session)) {
    context.response +=
        "<application-session-connection><result>ok</result>"
        "<new-connection-needed>false</new-connection-needed></application-session-connection>";
    return;
  }
  Reconnect(context, sessions);
}

}  // namespace xmlapi
