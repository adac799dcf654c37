#include "xmlapi/routing/dispatcher.h"

#include <strings.h>

#include <string>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/agent/disconnect_sessions.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/protocol/redaction.h"
#include "xmlapi/protocol/request_settings.h"
#include "xmlapi/protocol/response_tag.h"
#include "xmlapi/routing/dispatch_table.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

// A cookie that names no session gets a new one; a request without a cookie gets none, and so
// does one that finds the table full.
int AllocateForNewClient(const ClientRequest& request, ClientReply* reply) {
  if (request.session_cookie.empty()) return kNoSession;
  int session_id = SessionAllocate(&reply->new_session_cookie, request.client_address);
  // The cookie is made even when no row was found; it must not reach the client, which would
  // keep sending a cookie that names nothing.
  if (session_id == kNoSession) reply->new_session_cookie.clear();
  return session_id;
}

// The cookie that bound the request to its session: the one it came with, or the one made for
// it when that was unknown.
CORE::corestring BoundCookie(int session_id, const ClientRequest& request,
                             const ClientReply& reply) {
  if (session_id < 0) return {};
  return reply.new_session_cookie.empty() ? request.session_cookie : reply.new_session_cookie;
}

void RecordToken(int session_id, const platform::TokenHandle& token) {
  if (!token || token->user_sid.empty()) return;
  SessionSetSid(session_id, token->user_sid);
  SessionSetTokenGroups(session_id, token);
  SessionSetUserFromToken(session_id, token);
  SessionSetSmartCardUserAuthorized(session_id, isAuthorizedUser(*token));
}

// A client that stayed away too long loses its session, and the remote sessions it opened are
// disconnected rather than left running unattended.
void DropIfIdle(int session_id) {
  if (!SessionIsIdle(session_id)) return;
  __SysMessage(kLogDebug, kModule,
               "Session with sessionId=%d detected as idle, disconnecting all sessions",
               session_id);
  ClientSessionOwner owner = SessionGetOwner(session_id);
  disconnectExistingSessions(owner, true, false, true);
  disconnectExistingSessions(owner, true, true, true);
  SessionFree(session_id);
}

void RecordCaller(const ClientRequest& request, int session_id) {
  if (!request.host.empty()) SessionSetHost(session_id, request.host);
  RecordToken(session_id, request.token);
  if (!request.certificate_upn.empty()) {
    SessionSetClientCertificateUpn(session_id, request.certificate_upn);
  }
  DropIfIdle(session_id);
  SessionUpdateLastRequestTime(session_id);
}

void LogRequest(const ClientRequest& request, const CORE::PropertyBag& requests) {
  if (TraceBrokerXml()) {
    logRedactedXml("ProcessClientRequest", request.text);
    logRedactedBag("Req Bag:", requests);
  } else if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "ProcessClientRequest");
  }
}

// "set-locale" is handled first wherever it stands, so that every answer may use the locale.
void MoveSetLocaleFirst(CORE::PropertyBag& requests) {
  size_t position = requests.find("set-locale");
  if (position == 0 || position == requests.size()) return;
  __SysMessage(kLogDebug, kModule, "Move set-locale to be the initial request");
  requests.moveEntry(position, 0);
}

// Runs one request through its gate and handler; false for a request this service does not
// know, which ends the document.
bool HandleRequest(RequestContext& context, std::string_view name) {
  bool authenticated = SessionIsAuthenticated(context.session_id);
  __SysMessage(kLogTrace, kModule, "Authenticated session: %s", authenticated ? "TRUE" : "FALSE");
  std::string tag = ResponseTag(name);
  const DispatchRow* row = FindDispatchRow(name);
  if (row == nullptr) {
    std::string message = "Unrecognized content: " + std::string(name);
    appendErrorElement(context.response, "UNRECOGNIZED_CONTENT", message, "");
    return false;
  }
  bool open = row->gate == RequestGate::kNone ||
              (row->gate == RequestGate::kAuthenticated && authenticated) ||
              (row->gate == RequestGate::kNotAuthenticated && !authenticated) ||
              (row->gate == RequestGate::kSignIn &&
               (!authenticated || SessionIsSsoLocked(context.session_id)));
  if (open) {
    row->handler(context);
  } else if (row->gate == RequestGate::kAuthenticated) {
    context.response.append(notAuthenticatedElement(tag));
  } else {
    context.response.append(alreadyAuthenticatedElement(tag));
  }
  return true;
}

void LogResponse(const CORE::corestring& response) {
  if (!TraceBrokerXml()) return;
  __SysMessage(kLogTrace, kModule, "Resp XML = %s\n", response.c_str());
  if (!isLoggingAtLevel(kLogTrace)) return;
  CORE::PropertyBag parsed;
  parsed.addFromXml(response);
  __SysMessage(kLogTrace, kModule, "Resp Bag:\n%s\n", parsed.flattenForDisplay("\r\n").c_str());
}

}  // namespace

void ProcessClientRequest(const ClientRequest& request, ClientReply* reply) {
  int session_id = SessionGetID(request.session_cookie);
  *reply = ClientReply();
  ReadRequestSettings();
  if (session_id < 0) session_id = AllocateForNewClient(request, reply);
  const CORE::corestring session_cookie = BoundCookie(session_id, request, *reply);
  if (session_id >= 0) RecordCaller(request, session_id);

  CORE::PropertyBag requests;
  // Whatever the handlers did or skipped, no typed password or PIN outlives the parsed document.
  WipeSecretEntriesOnExit wipe_secrets(requests);
  requests.addFromXml(request.text);
  if (session_id >= 0 && !request.location_id.empty()) {
    SessionSetLocationId(session_id, request.location_id);
  }
  LogRequest(request, requests);
  MoveSetLocaleFirst(requests);

  reply->text = kResponseHeader;
  for (size_t i = 0; i < requests.size(); ++i) {
    CORE::PropertyBag element = requests.getBag(i);
    RequestContext context{element,
                           reply->text,
                           session_id,
                           request.host,
                           request.text,
                           reply->new_session_cookie,
                           reply->redirect_path,
                           reply->close_connection,
                           session_cookie,
                           request.client_certificate,
                           request.client_address};
    if (!HandleRequest(context, requests.getName(i))) break;
  }
  reply->text.append("</broker>");
  LogResponse(reply->text);
}

}  // namespace xmlapi
