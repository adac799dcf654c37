/*
 * Answers get-application-connection. The application id is mapped to an app key, and the key is
 * checked against the session's token groups. If the session list can be read, the application
 * description and requested protocol are built. When this client's user already has a connected
 * application session on the same connection, the application is started there through the desktop
 * manager. Otherwise a StartSession is sent, and the client is told to open a new connection. The
 * result is written inside an application-connection element.
 */
#include "xmlapi/launch/application_connection.h"

#include <strings.h>

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_sessions.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/agent/user_dn.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/agent_response.h"
#include "xmlapi/launch/application_description.h"
#include "xmlapi/launch/application_ids.h"
#include "xmlapi/launch/application_start.h"
#include "xmlapi/launch/entitlement.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/protocol/redaction.h"
#include "xmlapi/protocol/text_element.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

constexpr const char* kLaunchError = "APPLICATION_LAUNCH_ERROR";
constexpr const char* kLaunchFailed = "Failed to launch application";

// Compares without regard to ASCII case.
bool SameWord(const corestring& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

void AppendErrorAnswer(corestring& response, const char* code, const char* message,
                       const char* user_message) {
  response += "<application-connection>";
  appendErrorElement(response, code, message, user_message);
  response += "</application-connection>";
}

// An unknown application gives an empty key, which is never entitled; && skips the token group
// lookup then.
bool MayLaunch(int session_id, const corestring& app_key) {
  return !app_key.empty() && CheckEntitlement(SessionGetTokenGroups(session_id), app_key);
}

// Starts the application inside the user's session that this client already shows.
void StartInConnectedSession(RequestContext& context, const corestring& session_number,
                             const PropertyBag& description) {
  PropertyBag request;
  request.add("SESSIONID", session_number);
  request.add("USERDN", MakeUserDn(SessionGetSid(context.session_id)));
  request.addBag("APPLICATION", description);
  // The request bag is logged only when broker XML tracing and trace level are both on, and always
  // redacted.
  if (TraceBrokerXml() && isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "StartProcess request bag:%s",
                 FlattenBagRedacted(request).c_str());
  }
  PropertyBag reply;
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "StartProcess", request, reply);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "StartProcess response bag: %s ",
                 FlattenBagRedacted(reply).c_str());
  }
  // Only the handled result counts as success; the reply bag is not looked at for the answer.
  if (result != CORE::kRespHandled) {
    appendErrorElement(context.response, kLaunchError, kLaunchFailed,
                       "Failed to launch application - unable to start process");
    return;
  }
  // new-connection-needed is false because the process runs in the session the client already
  // shows.
  context.response += "<result>ok</result>";
  AppendTextElement(context.response, "id", context.request.get("application-id"));
  context.response += "<new-connection-needed>false</new-connection-needed>";
}

// Starts the application in a new application session, or in the user's application session
// that another client connection holds; the client then connects to it.
void StartInApplicationSession(RequestContext& context, const corestring& protocol,
                               const PropertyBag& description, const PropertyBag& sessions) {
  PropertyBag request = BuildApplicationStartRequest(context.session_id, context.request,
                                                     context.host, protocol, true);
  request.addBag("APPLICATION", description);
  // The launch type is recorded before the StartSession is sent.
  SessionSetLaunchType(context.session_id, "APPLICATION");
  PropertyBag reply;
  int result = SendStartSession(request, &reply);
  if (IsStartGranted(result, reply)) {
    AppendNewConnection(context, context.request.get("application-id"), reply, sessions);
    return;
  }
  appendErrorElement(context.response, kLaunchError, kLaunchFailed,
                     "Failed to launch application - unable to start session");
  // The agent's own refusal follows the generic launch error inside the same element.
  AppendAgentResponse(context.response, reply, protocol);
}

}  // namespace

corestring FindConnectedApplicationSession(int session_id, const PropertyBag& reply) {
  const ClientSessionOwner client = SessionGetOwner(session_id);
  // A session with no owner SID cannot match any session, so none is found.
  if (client.user_sid.empty()) return {};
  PropertyBag session;
  // getNextBag returns 0 when no more SESSION bags follow; the first session passing all four
  // checks wins.
  for (size_t cursor = reply.getNextBag("SESSION", session, 0); cursor != 0;
       cursor = reply.getNextBag("SESSION", session, cursor)) {
    if (SessionOwner(session) != client.user_sid) continue;
    if (!SameWord(session.get("SESSIONTYPE"), "APPLICATION")) continue;
    // The connection id must equal the client's cookie, so a session held by another client
    // connection is not chosen here.
    if (session.get("CONNECTIONID") != client.cookie) continue;
    if (!SameWord(session.get("STATE"), "Connected")) continue;
    __SysMessage(kLogTrace, kModule, "Existing session sessionId=%d found",
                 session.getInt("SESSIONID", -1));
    return session.get("SESSIONID");
  }
  return {};
}

void ProcessClientGetApplicationConnectionRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing get-application-connection");
  const corestring app_key = GetApplicationKey(context.request.get("application-id"));
  // The error answer opens its own application-connection element, because none has been opened
  // yet.
  if (!MayLaunch(context.session_id, app_key)) {
    AppendErrorAnswer(context.response, "NOT_ENTITLED", kLaunchFailed,
                      "Failed to launch application - not entitled");
    return;
  }
  PropertyBag sessions;
  if (!ListSessionsForApplication(&sessions)) {
    AppendErrorAnswer(context.response, kLaunchError, "Failed to get session information", "");
    return;
  }
  const PropertyBag description = BuildApplicationDescription(app_key, context.request);
  const corestring protocol = RequestedApplicationProtocol(context.request);
  __SysMessage(kLogTrace, kModule, "Protocol in get-application-connection = %s", protocol.c_str());
  // Opened here; both start paths append their result inside it, and the closing tag follows
  // either one.
  context.response += "<application-connection>";
  const corestring connected = FindConnectedApplicationSession(context.session_id, sessions);
  if (!connected.empty()) {
    StartInConnectedSession(context, connected, description);
  } else {
    StartInApplicationSession(context, protocol, description, sessions);
  }
  context.response += "</application-connection>";
}

}  // namespace xmlapi
