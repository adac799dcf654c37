/*
 * Handles "do-gssapi-call" for a client session that is already signed in. The request's params
 * are flattened into a bag, the type is checked against the current GSSAPI settings, and the
 * action chooses between two paths: relaying a context leg to the WinAuth worker, or receiving the
 * user's sealed password or PIN. A received secret is unsealed by the worker, protected at once
 * and stored on the session row, after which the session's security contexts are closed. On every
 * path, the password and pin entries are wiped from the params bag before returning.
 */
#include "xmlapi/auth/gssapi_call.h"

#include <string_view>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/auth/gssapi_settings.h"
#include "xmlapi/auth/params_xml.h"
#include "xmlapi/auth/split_user_name.h"
#include "xmlapi/auth/win_auth_exchange.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/protocol/error_element.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_security_context.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;
using internal::EqualsNoCase;

// kUnknown covers every logonType other than the two known names, including an empty one.
enum class LogonType { kPassword, kSmartCard, kUnknown };

// One "do-gssapi-call" being handled.
struct GssapiCall {
  // References to the params bag and the response owned by ProcessClientDoGssapiCallRequest and
  // its context, which outlive the call.
  int session_id;
  const PropertyBag& params;
  corestring& response;
  corestring type;
  corestring context_id;
};

// Every failure here is wrapped in its own `gssapi-call` element with code GSSAPI_ERROR;
// `user_message` is the part meant for the user.
void appendGssapiError(corestring& response, std::string_view user_message) {
  response += "<gssapi-call>";
  appendErrorElement(response, "GSSAPI_ERROR", "Authentication failed", user_message);
  response += "</gssapi-call>";
}

void LogParams(const PropertyBag& params) {
  // The bag is flattened, redacted, only when trace logging is on.
  if (!isLoggingAtLevel(kLogTrace)) return;
  __SysMessage(kLogTrace, kModule, "do-gssapi-call params:\r\n%s",
               FlattenBagRedacted(params).c_str());
}

// The agent as initiator answers with its own token and never names a user, so such a leg is
// "ok" whenever the worker accepts it.
void appendLegAnswer(corestring& response, const PropertyBag& reply, bool reverse) {
  response += "<gssapi-call><result>";
  // Examples: a server leg whose reply names a Username gives "ok", one without gives "partial",
  // and a reverse leg always gives "ok". The token is included only when the reply has one.
  response += reply.contains("Username") || reverse ? "ok" : "partial";
  response += "</result>";
  PropertyBag params;
  const corestring token = reply.get("Token");
  if (!token.empty()) params.add("data", token);
  response += bagToParamsXml(params);
  response += "</gssapi-call>";
}

// The context id is recorded on the session only after the worker accepted the leg, so a failed
// send records nothing.
void TransportSecurityContext(GssapiCall& call, bool reverse) {
  PropertyBag request;
  request.add("SspiProtocol", call.type);
  request.add("ContextId", call.context_id);
  request.add("Token", call.params.get("data"));
  request.add("TargetPrincipal", call.params.get("servicePrincipalName"));
  const char* message = reverse ? "GSSAPI_ProcessClientContext" : "GSSAPI_ProcessServerContext";
  PropertyBag reply;
  if (!SendToWinAuth(message, request, &reply))
    return appendGssapiError(call.response, "Unable to process call");
  LogWinAuthReply(reply);
  SessionSetSecurityContext(call.session_id, call.context_id);
  appendLegAnswer(call.response, reply, reverse);
}

LogonType ReadLogonType(const PropertyBag& params) {
  const corestring logon_type = params.get("logonType");
  // Both names are compared case-insensitively.
  if (EqualsNoCase(logon_type, "wsAuth_LogonPassword")) return LogonType::kPassword;
  if (EqualsNoCase(logon_type, "wsAuth_LogonSmartcard")) return LogonType::kSmartCard;
  return LogonType::kUnknown;
}

// The refusal for a logon type the certificate settings do not allow; null when allowed.
const char* LogonTypeRefusal(LogonType logon_type) {
  // x509_cert_auth 2 refuses password logon, 0 refuses smart-card logon, and other values allow
  // both. An unknown logon type is refused whatever the setting.
  const int x509_cert_auth = Settings().x509_cert_auth;
  if (logon_type == LogonType::kPassword && x509_cert_auth == 2) {
    return "Smart Card authentication is required";
  }
  if (logon_type == LogonType::kUnknown) return "Only password or Smart Card logon is supported";
  if (logon_type == LogonType::kSmartCard && x509_cert_auth == 0) {
    return "Smart Card authentication is not enabled";
  }
  return nullptr;
}

void StoreUserNames(int session_id, const PropertyBag& params) {
  const corestring user = params.get("username");
  const corestring domain = params.get("domain");
  const corestring upn = params.get("upn");
  if (!user.empty() && !domain.empty()) {
    __SysMessage(kLogDebug, kModule, "Username given as DOMAIN\\user: %s\\%s", domain.c_str(),
                 user.c_str());
    SessionSetUserName(session_id, user);
    SessionSetDomain(session_id, domain);
  } else if (!upn.empty()) {
    __SysMessage(kLogDebug, kModule, "Username given as UPN: %s", upn.c_str());
    corestring split_user;
    corestring split_domain;
    splitUserName(upn, &split_user, &split_domain);
    SessionSetUserName(session_id, split_user);
    SessionSetDomain(session_id, split_domain);
  }
}

// Keeps the clear secret only as long as it takes to protect it.
void StoreSecret(const GssapiCall& call, LogonType logon_type, corestring& clear) {
  // The secret is protected before the clear copy is wiped. Only password and smart-card logons
  // reach here, so the else branch is the smart-card PIN, stored with the client's UPN.
  const corestring protected_text = protectCredential(clear);
  clear.clearAndWipe();
  if (logon_type == LogonType::kPassword) {
    SessionSetPasswordEncrypted(call.session_id, protected_text);
  } else {
    SessionSetSmartCardPinEncrypted(call.session_id, protected_text);
    SessionSetClientCertificateUpn(call.session_id, call.params.get("upn"));
  }
}

// The secret arrives sealed by the client over the established context; only the worker that
// holds the context can unseal it. The clear reply is never logged.
void DecryptAndStoreSecret(GssapiCall& call, LogonType logon_type) {
  PropertyBag request;
  request.add("ContextId", call.context_id);
  request.add("Message", call.params.get(logon_type == LogonType::kPassword ? "password" : "pin"));
  PropertyBag reply;
  if (!SendToWinAuth("GSSAPI_Decrypt", request, &reply)) {
    // The reply is wiped even on failure, in case it carries a Message.
    reply.removeAndWipe("Message");
    return appendGssapiError(call.response, "Unable to decrypt user information");
  }
  corestring clear = reply.get("Message");
  reply.removeAndWipe("Message");
  StoreSecret(call, logon_type, clear);
  call.response += "<gssapi-call><result>ok</result></gssapi-call>";
}

// Once the credentials are handed over (or could not be), the session needs no context any
// more.
void TransportCredentials(GssapiCall& call) {
  // A refused logon type returns before names are stored or contexts closed. A decryption failure
  // still reaches the closing of the contexts.
  const LogonType logon_type = ReadLogonType(call.params);
  if (const char* refusal = LogonTypeRefusal(logon_type)) {
    return appendGssapiError(call.response, refusal);
  }
  StoreUserNames(call.session_id, call.params);
  DecryptAndStoreSecret(call, logon_type);
  SessionCloseSecurityContexts(call.session_id);
}

void RunGssapiCall(GssapiCall& call) {
  const corestring action = call.params.get("action");
  // Reverse is checked before the action, so it also refuses a transportCredentials call whose
  // type is not Kerberos.
  const bool reverse = call.params.get("reverse").toBool();
  if (reverse && !EqualsNoCase(call.type, "kerberos")) {
    return appendGssapiError(call.response, "Reverse Authentication only supported with Kerberos");
  }
  // The action is compared case-sensitively, unlike the type and logonType.
  if (action == "transportSecurityContext") return TransportSecurityContext(call, reverse);
  if (action == "transportCredentials") return TransportCredentials(call);
  appendGssapiError(call.response, "Unrecognised client request");
}

}  // namespace

void ProcessClientDoGssapiCallRequest(RequestContext& context) {
  __SysMessage(kLogInfo, kModule, "Processing do-gssapi-call");
  if (!SessionIsAuthenticated(context.session_id)) {
    context.response += notAuthenticatedElement("gssapi-call");
    return;
  }
  PropertyBag params;
  paramsXmlToBag(context.request.getBag("params"), params);
  LogParams(params);
  GssapiCall call{context.session_id, params, context.response, params.get("type"),
                  params.get("clientContextId")};
  // The type is checked against the settings as read at this call.
  if (IsGssapiTypeAllowed(getGssapiSettings(), call.type)) {
    RunGssapiCall(call);
  } else {
    appendGssapiError(context.response, "Unsupported authentication type");
  }
  // Runs after every path above, including the refusals.
  params.removeAndWipe("password");
  params.removeAndWipe("pin");
}

}  // namespace xmlapi
