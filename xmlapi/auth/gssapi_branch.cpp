#include "xmlapi/auth/gssapi_branch.h"

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/auth/gssapi_settings.h"
#include "xmlapi/auth/gssapi_user.h"
#include "xmlapi/auth/params_xml.h"
#include "xmlapi/auth/split_user_name.h"
#include "xmlapi/auth/win_auth_exchange.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_security_context.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

constexpr const char* kTransportSecurityContext = "transportSecurityContext";

// The leg the client submitted.
struct GssapiLeg {
  corestring type;
  corestring action;
  corestring context_id;
  corestring data;
  bool v2 = false;  // the client announced "gssapi-v2"

  bool complete() const { return !context_id.empty() && !data.empty(); }
};

GssapiLeg ReadLeg(const SignInAttempt& attempt) {
  return GssapiLeg{.type = attempt.params.get("type"),
                   .action = attempt.params.get("action"),
                   .context_id = attempt.params.get("clientContextId"),
                   .data = attempt.params.get("data"),
                   .v2 = SessionHasAuthType(attempt.session_id, "gssapi-v2")};
}

// A version 2 client's first leg names how it holds single-sign-on credentials and, with
// channel binding, binds the exchange to the value "get-configuration" issued.
void AddFirstLegDetails(const SignInAttempt& attempt, const GssapiSettings& settings,
                        PropertyBag& request) {
  const corestring sso_type = attempt.params.get("sso-credentials-type", "wsAuth_LogonUnknown");
  if (settings.maySuppressSsoCredentials && !sso_type.empty()) {
    SessionSetSsoCredentialsType(attempt.session_id, sso_type);
    __SysMessage(kLogDebug, kModule, "Client has got SSO Credentials type: %s", sso_type.c_str());
  }
  if (settings.channelBinding) {
    request.add("cbt-string", SessionGetChannelBindingToken(attempt.session_id));
    request.add("TargetPrincipal", settings.servicePrincipalName);
  }
}

// The leg counter is the sign-in's own, so a failed password attempt before it does not make
// the first leg look like a later one.
PropertyBag ServerContextRequest(const SignInAttempt& attempt, const GssapiSettings& settings,
                                 const GssapiLeg& leg) {
  PropertyBag request;
  request.add("ContextId", leg.context_id);
  request.add("Token", leg.data);
  request.add("SspiProtocol", leg.type);
  if (leg.v2 && SessionIncrementGssapiLegCount(attempt.session_id) == 1) {
    AddFirstLegDetails(attempt, settings, request);
  }
  return request;
}

// The screen that carries the worker's token back to the client; "" without a token.
corestring ContinuationScreen(const corestring& token) {
  if (token.empty()) return corestring();
  PropertyBag params;
  params.add("data", token);
  return "<authentication><screen><name>gssapi</name>" + bagToParamsXml(params) +
         "</screen></authentication>";
}

const char* FailureMessage(const GssapiLeg& leg) {
  if (leg.complete() || leg.action != kTransportSecurityContext) {
    return "Server error while attempting login as current user";
  }
  __SysMessage(kLogWarn, kModule,
               "ProcessClientDoSubmitAuthenticationRequest(): Invalid parameters given in "
               "transportSecurityContext request.");
  return "Unable to login as current user";
}

// A failed leg ends the exchange: the worker's context is closed and the next attempt starts
// from a first leg. Failed attempts of other screens are not counted here, so the password
// screens' three-attempts limit is neither reached nor reset by a GSSAPI failure.
BranchEnd FailLeg(SignInAttempt& attempt, const GssapiLeg& leg) {
  if (!leg.context_id.empty()) SessionCloseSecurityContext(attempt.session_id, leg.context_id);
  appendAuthenticationFailed(attempt.response, FailureMessage(leg));
  SessionResetGssapiLegCount(attempt.session_id);
  SessionSetSsoCredentialsType(attempt.session_id, "");
  return BranchEnd::kAnswered;
}

BranchEnd AnswerPartial(SignInAttempt& attempt, const corestring& continuation) {
  attempt.response += "<result>partial</result>";
  attempt.response += continuation;
  return BranchEnd::kAnswered;
}

// The user's groups decide entitlements later; they replace whatever the row held before when
// the sign-in ending writes the row (only while it is still this client's).
void RecordUser(AuthenticationOutcome& outcome, const GssapiUser& user) {
  outcome.tokenGroups = {user.sid};
  outcome.tokenGroups.insert(outcome.tokenGroups.end(), user.groups.begin(), user.groups.end());
}

BranchEnd AcceptUser(SignInAttempt& attempt, const GssapiLeg& leg, const corestring& username,
                     const corestring& continuation) {
  AuthenticationOutcome& outcome = attempt.outcome;
  __SysMessage(kLogDebug, kModule, "User successfully authenticated with gssapi as %s",
               username.c_str());
  splitUserName(username, &outcome.userName, &outcome.domain);
  outcome.authenticated = true;
  GssapiUser user;
  outcome.entitled = isAuthorizedGssapiUser(leg.context_id, &user);
  outcome.userSid = user.sid;
  __SysMessage(kLogInfo, kModule, "Authentication successful - user SID %s", user.sid.c_str());
  outcome.gssapiContinuation = continuation;
  if (outcome.entitled) {
    RecordUser(outcome, user);
  } else {
    SessionCloseSecurityContext(attempt.session_id, leg.context_id);
  }
  return BranchEnd::kDecided;
}

// An older client gets every token in a "partial" answer, even the last; it is signed in on the
// leg that brings no token back.
BranchEnd DecideLeg(SignInAttempt& attempt, const GssapiLeg& leg, const PropertyBag& reply) {
  const corestring continuation = ContinuationScreen(reply.get("Token"));
  if (!leg.v2 && !continuation.empty()) return AnswerPartial(attempt, continuation);
  const corestring username = reply.get("Username");
  if (!username.empty()) return AcceptUser(attempt, leg, username, continuation);
  return AnswerPartial(attempt, continuation);
}

}  // namespace

BranchEnd ProcessGssapiScreen(SignInAttempt& attempt) {
  const GssapiSettings settings = getGssapiSettings();
  const GssapiLeg leg = ReadLeg(attempt);
  if (!IsGssapiTypeAllowed(settings, leg.type)) {
    appendAuthenticationFailed(attempt.response, "Unsupported authentication type");
    return BranchEnd::kAnswered;
  }
  if (leg.action != kTransportSecurityContext) return FailLeg(attempt, leg);
  const PropertyBag request = ServerContextRequest(attempt, settings, leg);
  PropertyBag reply;
  if (!leg.complete() || !SendToWinAuth("GSSAPI_ProcessServerContext", request, &reply)) {
    return FailLeg(attempt, leg);
  }
  LogWinAuthReply(reply);
  SessionSetSecurityContext(attempt.session_id, leg.context_id);
  return DecideLeg(attempt, leg, reply);
}

}  // namespace xmlapi
