/*
 * Lists the signed-in user's application sessions from the agent's session list, so a client can
 * offer to return to them. BuildApplicationSessionList filters the list by the user's SID and the
 * session type. Each match becomes an element holding its escaped id, origin, state,
 * remotable-content flag and the protocols it shares with the client.
 */
#include "xmlapi/launch/application_sessions.h"

#include <vector>

#include "tellbus/log.h"
#include "xmlapi/agent/agent_sessions.h"
#include "xmlapi/agent/broker_guid.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/client_protocols.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

corestring ApplicationSessionElement(const PropertyBag& session,
                                     const std::vector<corestring>& client_protocols,
                                     const PropertyBag& reply) {
  corestring text = "<application-session><id>" + session.get("SESSIONID").xmlPrepare() + "</id>";
  text += "<origin-id>" + ReadBrokerGuid().xmlPrepare() + "</origin-id>";
  text += "<state>" + ClientSessionState(session).xmlPrepare() + "</state>";
  // A session without REMOTABLECONTENT reports "false".
  text += "<has-remotable-assets>" + session.get("REMOTABLECONTENT", "false").xmlPrepare() +
          "</has-remotable-assets>";
  text += BuildProtocolList(client_protocols, reply);
  text += "</application-session>";
  return text;
}

}  // namespace

void BuildApplicationSessionList(const PropertyBag& params, corestring& response, int session_id,
                                 const PropertyBag& reply) {
  // Protocols are derived before the validity check, so they are computed even when the reply is
  // rejected and nothing is appended.
  std::vector<corestring> client_protocols = GetClientProtocols(params, true, session_id);
  if (!IsAgentListValid(reply)) return;
  for (const PropertyBag& session :
       FindUserSessions(reply, SessionGetSid(session_id), "APPLICATION")) {
    __SysMessage(kLogTrace, kModule,
                 "Found existing %s application session for user %s, sessionId=%d",
                 session.get("STATE").c_str(), SessionOwner(session).c_str(),
                 session.getInt("SESSIONID", -1));
    response += ApplicationSessionElement(session, client_protocols, reply);
  }
}

}  // namespace xmlapi
