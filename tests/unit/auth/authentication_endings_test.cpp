#include "xmlapi/auth/authentication_endings.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/auth/sign_in_test_env.h"
#include "xmlapi/auth/submit_authentication.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

class AuthenticationEndingsTest : public testing::SignInTest {};

// An optional certificate sign-in that came without its PIN falls back to the password screen
// quietly; every other failure shows its reason.
TEST_F(AuthenticationEndingsTest, FailureReasonIsLeftOutOnlyForAMissingCertificate) {
  struct Case {
    int x509_cert_auth;
    bool certificate_missing;
    bool shows_reason;
  };
  for (const Case& c : {Case{1, true, false}, Case{1, false, true}, Case{0, true, true}}) {
    SCOPED_TRACE(std::to_string(c.x509_cert_auth) + (c.certificate_missing ? " missing" : ""));
    RequireCertificates(c.x509_cert_auth);
    SessionResetAuthFailCount(session_id_);
    AuthenticationOutcome outcome;
    outcome.userName = "carol";
    outcome.certificateMissing = c.certificate_missing;
    outcome.failureText = "PIN required";
    outcome.secret = "123456";
    CORE::corestring response;

    appendFailureEnding(session_id_, outcome, response);

    EXPECT_EQ(response.find("PIN required") != std::string::npos, c.shows_reason) << response;
    EXPECT_NE(response.find("<value>carol</value>"), std::string::npos) << response;
    EXPECT_TRUE(outcome.secret.empty());
  }
}

TEST_F(AuthenticationEndingsTest, AcceptedCredentialsWithoutEntitlementOrSidAreRefused) {
  struct Case {
    bool entitled;
    const char* sid;
    const char* user_message;
  };
  for (const Case& c :
       {Case{false, "S-1-5-21-1-2-3-1001", "You are not entitled to use the system."},
        Case{true, "", "No valid security identifier."}}) {
    SCOPED_TRACE(c.user_message);
    AuthenticationOutcome outcome;
    outcome.authenticated = true;
    outcome.entitled = c.entitled;
    outcome.userSid = c.sid;
    outcome.secret = "Secret-Pw-1";
    CORE::corestring response;

    appendSuccessEnding(session_id_, "windows-password", outcome, response);

    EXPECT_EQ(response, std::string("<result>error</result><error-code>AUTHENTICATION_FAILED"
                                    "</error-code><error-message>Authentication failed"
                                    "</error-message><user-message>") +
                            c.user_message + "</user-message>");
    EXPECT_TRUE(outcome.secret.empty());
    EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  }
}

TEST_F(AuthenticationEndingsTest, GssapiSignInEndsWithItsFinalToken) {
  SessionIncrementAuthFailCount(session_id_);
  SessionSetSsoCredentialsType(session_id_, "wsAuth_LogonSmartcard");
  AuthenticationOutcome outcome;
  outcome.authenticated = true;
  outcome.entitled = true;
  outcome.userSid = "S-1-5-21-1-2-3-1001";
  outcome.gssapiContinuation = "<gssapi-token>final</gssapi-token>";
  CORE::corestring response;

  appendSuccessEnding(session_id_, "gssapi", outcome, response);

  const std::string tail = "</max-broker-session-time><gssapi-token>final</gssapi-token>";
  EXPECT_NE(response.find(tail), std::string::npos) << response;
  // The exchange's legs are counted apart; failed attempts of other screens stay counted.
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 1);
  EXPECT_EQ(SessionGetSsoCredentialsType(session_id_), "");
  EXPECT_EQ(SessionGetAuthMethod(session_id_), "gssapi");
}

TEST_F(AuthenticationEndingsTest, TypedPasswordsDoNotOutliveTheRequest) {
  CORE::PropertyBag request;
  ASSERT_TRUE(
      request.addFromXml("<do-submit-authentication>" +
                         testing::ScreenXml("windows-password", {{"username", "alice"},
                                                                 {"password", "Typed-Secret-1"}}) +
                         "</do-submit-authentication>"));
  CORE::corestring response, host, new_cookie, redirect;
  bool close = false;
  RequestContext context{request, response, session_id_, host, "", new_cookie, redirect, close};

  ProcessClientDoSubmitAuthenticationRequest(context);

  std::string flat = request.flattenForDisplay();
  EXPECT_EQ(flat.find("Typed-Secret-1"), std::string::npos) << flat;
  EXPECT_NE(flat.find("alice"), std::string::npos) << flat;
}

}  // namespace
}  // namespace xmlapi
