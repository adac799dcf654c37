/*
 * Handles "get-desktop-connection". ProcessClientGetDesktopConnectionRequest builds a StartSession
 * request from the client's environment and protocol, disconnects the owner's other sessions first
 * unless that is skipped, and sends the request to the agent. A handled reply with no "ERROR-CODE"
 * goes to AppendSuccess, which records the agent's chosen protocol and appends the ticket, user
 * details and, when the agent's session list can be read, the protocol settings. Any other outcome
 * goes to AppendFailure, which appends an error element and the agent's response. For a full
 * machine the error carries a message naming who holds the desktop.
 */
#include "xmlapi/launch/desktop_connection.h"

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/agent/disconnect_sessions.h"
#include "xmlapi/agent/thumbprint_algorithms.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/agent_response.h"
#include "xmlapi/launch/protocol_settings.h"
#include "xmlapi/launch/start_session_request.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/protocol/request_settings.h"
#include "xmlapi/protocol/text_element.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;

// Kept equal to the id the desktop list sends for the machine's one desktop.
constexpr const char* kDesktopId = "CN=desktop1,OU=Applications,DC=vdi,DC=dakmere,DC=int";
constexpr const char* kDesktopLaunchId = "desktop1";
constexpr const char* kUnknownError = "Unknown error";
// The agent's error code for a machine with no room left; only this code gets a specific user
// message.
constexpr const char* kMaxSessions = "AGENT_ERR_MAXSESSIONS";

// "RDP" is used when the request names no protocol.
corestring RequestedProtocol(const CORE::PropertyBag& request) {
  corestring name = request.getBag("PROTOCOL").get("NAME");
  return name.empty() ? corestring("RDP") : name;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

void AppendSuccess(RequestContext& context, const CORE::PropertyBag& start_reply) {
  // Records the protocol the agent chose, taken from its reply, not the one the client requested.
  SessionSetLaunchProtocol(context.session_id, start_reply.getBag("PROTOCOL").get("NAME"));
  corestring& out = context.response;
  out.append("<result>ok</result>");
  AppendTextElement(out, "id", kDesktopId);
  AppendTextElement(out, "enable-usb", TrueFalse(UsbRedirectionEnabled()));
  AppendTextElement(out, "enable-mmr", TrueFalse(MultimediaRedirectionEnabled()));
  AppendTextElement(out, "user-name", SessionGetUserName(context.session_id));
  AppendTextElement(out, "domain-name", SessionGetDomain(context.session_id));
  // The agent's "TICKET" is what goes into the `password` element.
  AppendTextElement(out, "password", start_reply.get("TICKET"));

  // The additional listeners come from the agent's session list; without it the client gets
  // the answer without connection details.
  CORE::PropertyBag sessions;
  // Without a handled, error-free session list, AppendSuccess returns after the user details and
  // no protocol settings are appended.
  int result = ListAgentSessionsForTrace(&sessions);
  if (result != CORE::kRespHandled || sessions.hasError()) return;
  out.append(BuildProtocolSettings(context.host, start_reply,
                                   clientAcceptsSha256Thumbprint(context.request), true, sessions));
}

corestring FieldOrUnknown(const CORE::PropertyBag& session, const char* name) {
  // A field that is present but empty stays empty; only a missing one reads "<unknown>".
  return session.contains(name) ? session.get(name) : corestring("<unknown>");
}

// What to tell the user when the machine has no room for another session: on a single-session
// machine, who holds the desktop.
corestring BusyMessage() {
  CORE::PropertyBag sessions;
  ListAgentSessionsForTrace(&sessions);
  // A missing "MAXSESSIONS" counts as 1, which is treated as single-session. A value of 2, for
  // example, gives the generic message.
  if (sessions.getInt("MAXSESSIONS", 1) != 1) return "Unable to connect. Maximum sessions reached";
  // The first "SESSION" bag is taken as the holder of the desktop.
  CORE::PropertyBag holder = sessions.getBag("SESSION");
  return corestring().printf(
      "Unable to connect. Desktop is in use by \"%s\\%s\" (direct %s session)",
      FieldOrUnknown(holder, "DOMAINNAME").c_str(), FieldOrUnknown(holder, "USERNAME").c_str(),
      FieldOrUnknown(holder, "PROTOCOL").c_str());
}

void AppendFailure(RequestContext& context, const CORE::PropertyBag& start_reply,
                   const corestring& protocol) {
  corestring code = start_reply.get("ERROR-CODE");
  corestring user_message = kUnknownError;
  __SysMessage(kLogDebug, kModule,
               "StartSession refused with agent error '%s', protocol error '%s'", code.c_str(),
               AgentProtocolError(start_reply).c_str());
  if (code == kMaxSessions) {
    user_message = BusyMessage();
    __SysMessage(kLogDebug, kModule, "Agent busy: %s", user_message.c_str());
  }
  // An empty agent code is reported as "Unknown error" in the code field too.
  appendErrorElement(context.response, "DESKTOP_LAUNCH_ERROR",
                     code.empty() ? corestring(kUnknownError) : code, user_message);
  // Passes the protocol the client asked for, since on failure no chosen protocol is recorded.
  AppendAgentResponse(context.response, start_reply, protocol);
}

}  // namespace

void ProcessClientGetDesktopConnectionRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing get-desktop-connection");
  StartSessionOptions options;
  options.environment = context.request.getBag("environment-information");
  options.protocol = RequestedProtocol(context.request);
  options.host = context.host;
  options.launch_id = kDesktopLaunchId;
  // Opened before anything else so that both the success and the failure output land inside it.
  context.response.append("<desktop-connection>");
  __SysMessage(kLogTrace, kModule, "Protocol in get-desktop-connection = %s",
               options.protocol.c_str());

  // The new client takes the desktop over from whichever client holds it now.
  if (!SkipDisconnectSession()) {
    disconnectExistingSessions(SessionGetOwner(context.session_id), false, false, false);
  }
  CORE::PropertyBag request = BuildStartSessionRequest(context.session_id, options);
  // Set before sending, so the launch type is recorded even when the agent refuses.
  SessionSetLaunchType(context.session_id, "DESKTOP");
  CORE::PropertyBag reply;
  int result = SendStartSession(request, &reply);
  // A handled reply carrying an "ERROR-CODE" counts as a failure, and so does any result other
  // than kRespHandled.
  if (result == CORE::kRespHandled && reply.get("ERROR-CODE").empty()) {
    AppendSuccess(context, reply);
  } else {
    AppendFailure(context, reply, options.protocol);
  }
  context.response.append("</desktop-connection>");
}

}  // namespace xmlapi
