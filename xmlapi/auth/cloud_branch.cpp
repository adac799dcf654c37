#include "xmlapi/auth/cloud_branch.h"

#include "tellbus/log.h"
#include "xmlapi/auth/credential_field.h"
#include "xmlapi/auth/password_logon.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/cloud/entra_auth.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_fields.h"

namespace xmlapi {
namespace {

// The logon token of the user the client's reply speaks for; null when the reply reports a
// failure or its assertion does not log anyone on.
platform::TokenHandle LogonFromReply(const CORE::corestring& reply,
                                     const CORE::corestring& correlation_id) {
  CORE::corestring assertion;
  EntraResult hr = ParseEntraAuthReply(reply, &assertion);
  if (hr != kEntraOk) {
    __SysMessage(kLogError, kModule,
                 "ProcessClientDoSubmitAuthenticationRequest(): [EntraAuth] Client reports it "
                 "failed Entra auth with hr=%08x",
                 hr);
    return nullptr;
  }
  platform::TokenHandle token;
  hr = LogonUserByRDPAssertion(correlation_id, assertion, BuildResourceUri(true), &token);
  assertion.clearAndWipe();
  if (hr != kEntraOk) {
    __SysMessage(kLogError, kModule,
                 "ProcessClientDoSubmitAuthenticationRequest(): [EntraAuth] "
                 "LogonUserByRDPAssertion failed with %x",
                 hr);
    return nullptr;
  }
  return token;
}

}  // namespace

BranchEnd ProcessCloudSignInScreen(SignInAttempt& attempt) {
  if (!IsEntraAuthEnabled(kCloudAllConditions, false)) return BranchEnd::kDecided;
  AuthenticationOutcome& outcome = attempt.outcome;
  outcome.secret = ReadCredentialParam(attempt.params, "password");
  if (outcome.secret.empty()) return BranchEnd::kDecided;
  platform::TokenHandle token =
      LogonFromReply(outcome.secret, SessionGetCloudSignInNonce(attempt.session_id));
  if (token == nullptr) {
    outcome.secret.clearAndWipe();
    return BranchEnd::kDecided;
  }
  // The reply stays in the outcome: the session keeps it, protected, for the session start.
  AcceptLogonToken(token, outcome);
  return BranchEnd::kDecided;
}

}  // namespace xmlapi
