/*
 * Holds the steps both application connection requests share: reading the requested protocol,
 * listing sessions through the agent's desktop manager, building a "StartSession" request marked
 * as an application session, judging the agent's answer, and writing the new-connection answer.
 * Callers list sessions first, then build and send the start request. Only once IsStartGranted
 * holds do they call AppendNewConnection, passing both replies.
 */
#include "xmlapi/launch/application_start.h"

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/agent/thumbprint_algorithms.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/protocol_settings.h"
#include "xmlapi/protocol/text_element.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

CORE::corestring RequestedApplicationProtocol(const CORE::PropertyBag& request) {
  CORE::corestring name = request.getBag("PROTOCOL").get("NAME");
  // An empty or absent NAME gives "PCOIP", so a request with no PROTOCOL bag still gets a
  // protocol.
  return name.empty() ? CORE::corestring("PCOIP") : name;
}

bool ListSessionsForApplication(CORE::PropertyBag* reply) {
  int result =
      CORE::MessageHandler::SendMsg(kDesktopManager, "ListSessions", CORE::PropertyBag(), *reply);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "ListSessions response bag: %s",
                 FlattenBagRedacted(*reply).c_str());
  }
  return result == CORE::kRespHandled && !reply->hasError();
}

CORE::PropertyBag BuildApplicationStartRequest(int session_id, const CORE::PropertyBag& request,
                                               const CORE::corestring& host,
                                               const CORE::corestring& protocol,
                                               bool send_error_code) {
  StartSessionOptions options;
  options.protocol = protocol;
  options.host = host;
  options.environment = request.getBag("environment-information");
  options.application = true;
  options.send_error_code = send_error_code;
  CORE::PropertyBag bag = BuildStartSessionRequest(session_id, options);
  bag.add("SESSIONTYPE", "APPLICATION");
  return bag;
}

bool IsStartGranted(int result, const CORE::PropertyBag& start_reply) {
  return result == CORE::kRespHandled && start_reply.get("ERROR-CODE").empty();
}

void AppendNewConnection(RequestContext& context, const CORE::corestring& id,
                         const CORE::PropertyBag& start_reply,
                         const CORE::PropertyBag& list_reply) {
  // The recorded protocol is taken from the agent's reply, not from the client's request.
  SessionSetLaunchProtocol(context.session_id, start_reply.getBag("PROTOCOL").get("NAME"));
  CORE::corestring& out = context.response;
  out.append("<result>ok</result>");
  AppendTextElement(out, "id", id);
  out.append("<new-connection-needed>true</new-connection-needed>");
  // Whether a SHA-256 thumbprint is used depends on what the client's request says it accepts.
  // list_reply supplies the listeners.
  out.append(BuildProtocolSettings(
      context.host, start_reply, clientAcceptsSha256Thumbprint(context.request), true, list_reply));
  AppendTextElement(out, "user-name", SessionGetUserName(context.session_id));
  AppendTextElement(out, "domain-name", SessionGetDomain(context.session_id));
  AppendTextElement(out, "password", start_reply.get("TICKET"));
  // Both redirection flags come from settings read here, not from the request, and are written as
  // "true" or "false".
  AppendTextElement(out, "enable-usb", TrueFalse(UsbRedirectionEnabled()));
  AppendTextElement(out, "enable-mmr", TrueFalse(MultimediaRedirectionEnabled()));
}

}  // namespace xmlapi
