/*
 * Handles "get-desktop-connection" for a shadow session. The flow looks up the invitation by
 * shadow session id and the caller's SID, then resolves the owner's session GUID. If no GUID is
 * found, the reply is a not-entitled error. Otherwise it sends a "StartShadowSession" request to
 * the agent. Success requires a handled send and no "ERROR-CODE"; success appends the id, the USB
 * and MMR switches and the protocol settings without listeners. Failure appends the error and the
 * agent's response. Every path closes `desktop-connection`.
 */
#include "xmlapi/launch/shadow_connection.h"

#include <string>

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/session_guid.h"
#include "xmlapi/agent/thumbprint_algorithms.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/launch/agent_response.h"
#include "xmlapi/launch/protocol_settings.h"
#include "xmlapi/launch/start_session_request.h"
#include "xmlapi/launch/start_shadow_session.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/protocol/text_element.h"
#include "xmlapi/sessions/session_collaborators.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

constexpr const char* kFunction = "ProcessClientGetShadowSessionConnectionRequest";
constexpr const char* kLaunchError = "DESKTOP_LAUNCH_ERROR";
constexpr const char* kUnknownError = "Unknown error";

// Defaults to "BRISQ" when the request's PROTOCOL bag has no NAME.
corestring RequestedProtocol(const PropertyBag& request) {
  corestring name = request.getBag("PROTOCOL").get("NAME");
  return name.empty() ? corestring("BRISQ") : name;
}

// Client text as a log line may carry it: kept on the line it belongs to.
std::string OnOneLine(const corestring& text) {
  // CR and LF become spaces, so a client-supplied protocol name cannot start a new log line.
  std::string shown(text);
  for (char& c : shown) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return shown;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// The GUID of the remote session the user was invited into; empty when the invitation no longer
// stands or the owner's session is gone. The owner is read together with the check that the
// invitation stands, so that a row freed and taken by another client meanwhile never names the
// session to join.
corestring InvitedSessionGuid(const ShadowEntry& entry) {
  corestring owner_sid = SessionGetShadowOwnerSid(entry);
  // Looked up by the owner's SID and the entry's session type. An empty GUID is logged at error
  // level and then denies.
  corestring guid = GetSessionGUID(owner_sid, entry.session_type);
  if (guid.empty()) {
    __SysMessage(kLogError, kModule,
                 "%s: Unable to find session GUID for shadow session with owner SID '%s' and "
                 "type '%s'.",
                 kFunction, owner_sid.c_str(), entry.session_type.c_str());
  }
  return guid;
}

void AppendSuccess(RequestContext& context, const corestring& shadow_session_id,
                   const PropertyBag& reply) {
  corestring& out = context.response;
  out.append("<result>ok</result>");
  AppendTextElement(out, "shadow-session-id", shadow_session_id);
  // USB is enabled only when the local setting allows it and the agent's reply sets "ALLOWUSB"; an
  // absent key counts as false.
  const bool usb = UsbRedirectionEnabled() && reply.getBool("ALLOWUSB", false);
  AppendTextElement(out, "enable-usb", TrueFalse(usb));
  AppendTextElement(out, "enable-mmr", TrueFalse(MultimediaRedirectionEnabled()));
  // Listeners are not requested, so the empty bag is never read.
  out.append(BuildProtocolSettings(
      context.host, reply, clientAcceptsSha256Thumbprint(context.request), false, PropertyBag()));
}

void AppendFailure(RequestContext& context, const PropertyBag& reply, const corestring& protocol) {
  // Also reached when the send itself failed. With no "ERROR-CODE", the error text becomes
  // "Unknown error".
  corestring code = reply.get("ERROR-CODE");
  __SysMessage(kLogDebug, kModule,
               "StartShadowSession refused with agent error '%s', protocol error '%s'",
               code.c_str(), AgentProtocolError(reply).c_str());
  appendErrorElement(context.response, kLaunchError,
                     code.empty() ? corestring(kUnknownError) : code, kUnknownError);
  AppendAgentResponse(context.response, reply, protocol);
}

void AppendNotEntitled(corestring& response) {
  // The same message covers a missing invitation and an owner session that is gone.
  appendErrorElement(response, kLaunchError,
                     "You are not entitled to the specified collaboration session.", "");
}

}  // namespace

void ProcessClientGetShadowSessionConnectionRequest(RequestContext& context) {
  corestring protocol = RequestedProtocol(context.request);
  corestring shadow_session_id = context.request.get("shadow-session-id");
  corestring user_sid = SessionGetSid(context.session_id);
  __SysMessage(kLogInfo, kModule, "Processing get-desktop-connection for shadow session");
  context.response.append("<desktop-connection>");

  ShadowEntry entry;
  corestring guid;
  // The lookup needs both the id and the caller's SID; on failure `guid` stays empty.
  if (SessionLookupShadowSessionUser(shadow_session_id, user_sid, &entry)) {
    guid = InvitedSessionGuid(entry);
  }
  if (guid.empty()) {
    AppendNotEntitled(context.response);
    context.response.append("</desktop-connection>");
    return;
  }

  __SysMessage(kLogTrace, kModule, "Protocol in get-desktop-connection = %s",
               OnOneLine(protocol).c_str());
  PropertyBag request = BuildStartShadowSessionRequest(context.session_id, protocol, guid);
  PropertyBag reply;
  int result = SendStartShadowSession(request, &reply);
  // A handled reply that carries an "ERROR-CODE" is still treated as a failure.
  if (result == CORE::kRespHandled && reply.get("ERROR-CODE").empty()) {
    AppendSuccess(context, shadow_session_id, reply);
  } else {
    AppendFailure(context, reply, protocol);
  }
  context.response.append("</desktop-connection>");
}

}  // namespace xmlapi
