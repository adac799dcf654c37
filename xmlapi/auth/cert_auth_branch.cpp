#include "xmlapi/auth/cert_auth_branch.h"

#include "tellbus/log.h"
#include "xmlapi/auth/certificate_logon.h"
#include "xmlapi/auth/password_logon.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

constexpr const char* kNotVerified =
    "Smart Card or Certificate authentication failed - your credentials could not be verified.";
constexpr const char* kCertificateEndpoint = "/brokercert/xml";
constexpr const char* kXmlEndpoint = "/broker/xml";

// Nothing the refused attempt learnt is kept: the failure ending answers.
BranchEnd Refuse(AuthenticationOutcome& outcome, const char* failure_text) {
  outcome.smartCardPin.clearAndWipe();
  if (failure_text != nullptr) outcome.failureText = failure_text;
  return BranchEnd::kDecided;
}

// The client re-posts the same document to `path`; the answer has no body of its own.
BranchEnd Redirect(SignInAttempt& attempt, const char* path) {
  attempt.outcome.smartCardPin.clearAndWipe();
  if (attempt.redirect_path != nullptr) *attempt.redirect_path = path;
  attempt.response.clear();
  return BranchEnd::kAnswered;
}

// The certificate came inside the request: its owner is logged on here. The token's identity,
// the PIN and the certificate's UPN reach the session only when the success ending signs it in.
BranchEnd LogonWithRequestCertificate(SignInAttempt& attempt) {
  AuthenticationOutcome& outcome = attempt.outcome;
  platform::TokenHandle token;
  CORE::corestring upn;
  if (certificateLogon(attempt.params.get("x509Cert"), &token, &upn) != 0) {
    return Refuse(outcome, kNotVerified);
  }
  AcceptLogonToken(token, outcome);
  if (!outcome.authenticated) return Refuse(outcome, nullptr);
  outcome.certificateUpn = upn;
  return BranchEnd::kDecided;
}

// The last of the three posts: the session holds the identity the certificate endpoint mapped.
BranchEnd CompleteTlsSignIn(SignInAttempt& attempt) {
  AuthenticationOutcome& outcome = attempt.outcome;
  if (!internal::EqualsNoCase(attempt.params.get("accept"), "true")) {
    return Refuse(outcome, nullptr);
  }
  CORE::corestring sid = SessionGetSid(attempt.session_id);
  if (sid.empty()) {
    __SysMessage(kLogInfo, kModule,
                 "Smart Card authentication failed - unable to map user X.509 certificate to a "
                 "valid AD user account");
    return Refuse(outcome, kNotVerified);
  }
  __SysMessage(kLogInfo, kModule, "Smart Card authentication successful - user SID %s",
               sid.c_str());
  outcome.userSid = sid;
  outcome.authenticated = true;
  outcome.entitled = SessionIsSmartCardUserAuthorized(attempt.session_id);
  return BranchEnd::kDecided;
}

// The certificate is the one the client presented on the certificate endpoint.
BranchEnd ContinueWithTlsCertificate(SignInAttempt& attempt) {
  __SysMessage(kLogTrace, kModule, "x509SSLCertAuth true");
  const int session_id = attempt.session_id;
  if (SessionGetClientCertificateUpn(session_id).empty()) {
    // A certificate that names no user cannot be mapped however often the client presents it.
    if (attempt.client_certificate_presented) return Refuse(attempt.outcome, kNotVerified);
    __SysMessage(kLogTrace, kModule, "No certUPN, sending redirect");
    return Redirect(attempt, kCertificateEndpoint);
  }
  if (!SessionIsAuthenticated(session_id) && SessionGetSmartCardPinEncrypted(session_id).empty()) {
    SessionSetSmartCardPinEncrypted(session_id, protectCredential(attempt.outcome.smartCardPin));
    return Redirect(attempt, kXmlEndpoint);
  }
  return CompleteTlsSignIn(attempt);
}

}  // namespace

BranchEnd ProcessCertAuthScreen(SignInAttempt& attempt) {
  AuthenticationOutcome& outcome = attempt.outcome;
  outcome.smartCardPin = attempt.params.get("smartCardPIN");
  __SysMessage(kLogTrace, kModule, "do-submit-authentication cert-auth");
  // A user's public certificate proves nothing by itself: without certificate sign-in enabled
  // the screen is refused rather than trusted.
  if (Settings().x509_cert_auth == 0) {
    return Refuse(outcome, "Smart Card authentication is not enabled");
  }
  if (outcome.smartCardPin.empty()) {
    outcome.certificateMissing = true;
    return Refuse(outcome,
                  "Smart Card or Certificate authentication failed - no valid certificate "
                  "provided.");
  }
  if (!Settings().x509_ssl_cert_auth) return LogonWithRequestCertificate(attempt);
  return ContinueWithTlsCertificate(attempt);
}

}  // namespace xmlapi
