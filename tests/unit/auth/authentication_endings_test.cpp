/*
 * Tests the two endings of a sign-in attempt, appendFailureEnding and appendSuccessEnding, and the
 * submit-authentication handler as a whole. The fixture builds each SignInAttempt from the
 * SignInTest session and cookie, an empty parameter bag, and the outcome and response the test
 * owns. The endings write XML into response and update the session row. Each test also checks that
 * the outcome's secret, or the passwords in the parsed request, are wiped once the ending has run.
 */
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

class AuthenticationEndingsTest : public testing::SignInTest {
 protected:
  // One attempt of the test's client, on its own session.
  SignInAttempt Attempt(AuthenticationOutcome& outcome, CORE::corestring& response) {
    // The ending's effects are read back from the caller's own outcome and response after the
    // call.
    return SignInAttempt{session_id_, cookie_, no_params_, response, outcome};
  }
  // Empty screen parameters shared by every attempt.
  const CORE::PropertyBag no_params_;
};

// An optional certificate sign-in that came without its PIN falls back to the password screen
// quietly; every other failure shows its reason.
TEST_F(AuthenticationEndingsTest, FailureReasonIsLeftOutOnlyForAMissingCertificate) {
  struct Case {
    int x509_cert_auth;
    bool certificate_missing;
    bool shows_reason;
  };
  // Only certificate mode 1 together with a missing certificate hides the reason. Mode 0 with the
  // same missing flag still shows it.
  for (const Case& c : {Case{1, true, false}, Case{1, false, true}, Case{0, true, true}}) {
    SCOPED_TRACE(std::to_string(c.x509_cert_auth) + (c.certificate_missing ? " missing" : ""));
    // Sets certificate sign-in to this pass's mode.
    RequireCertificates(c.x509_cert_auth);
    // Clears the fail count so that each pass starts from the same state.
    SessionResetAuthFailCount(session_id_);
    AuthenticationOutcome outcome;
    outcome.userName = "carol";
    outcome.certificateMissing = c.certificate_missing;
    outcome.failureText = "PIN required";
    outcome.secret = "123456";
    CORE::corestring response;

    SignInAttempt attempt = Attempt(outcome, response);
    appendFailureEnding(attempt);

    EXPECT_EQ(response.find("PIN required") != std::string::npos, c.shows_reason) << response;
    // The user name is echoed back whether or not the reason is shown.
    EXPECT_NE(response.find("<value>carol</value>"), std::string::npos) << response;
    // The ending wipes the secret even on failure.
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

    SignInAttempt attempt = Attempt(outcome, response);
    appendSuccessEnding(attempt, "windows-password");

    // Both refusals have the same frame and differ only in user-message.
    EXPECT_EQ(response, std::string("<result>error</result><error-code>AUTHENTICATION_FAILED"
                                    "</error-code><error-message>Authentication failed"
                                    "</error-message><user-message>") +
                            c.user_message + "</user-message>");
    EXPECT_TRUE(outcome.secret.empty());
    // The row stays allocated and does not move to signed in.
    EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  }
}

// A GSS-API sign-in ends with its final token from gssapiContinuation.
TEST_F(AuthenticationEndingsTest, GssapiSignInEndsWithItsFinalToken) {
  // A fail count of 1 and an SSO type are set first, to see which of the two the success ending
  // keeps.
  SessionIncrementAuthFailCount(session_id_);
  SessionSetSsoCredentialsType(session_id_, "wsAuth_LogonSmartcard");
  AuthenticationOutcome outcome;
  outcome.authenticated = true;
  outcome.entitled = true;
  outcome.userSid = "S-1-5-21-1-2-3-1001";
  outcome.gssapiContinuation = "<gssapi-token>final</gssapi-token>";
  CORE::corestring response;

  SignInAttempt attempt = Attempt(outcome, response);
  appendSuccessEnding(attempt, "gssapi");

  // The final token follows max-broker-session-time directly.
  const std::string tail = "</max-broker-session-time><gssapi-token>final</gssapi-token>";
  EXPECT_NE(response.find(tail), std::string::npos) << response;
  // The exchange's legs are counted apart; failed attempts of other screens stay counted.
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 1);
  EXPECT_EQ(SessionGetSsoCredentialsType(session_id_), "");
  EXPECT_EQ(SessionGetAuthMethod(session_id_), "gssapi");
}

// The parsed request holds what the client typed; the handler wipes it there on every path, the
// refusals included, before the dispatcher frees the document.
TEST_F(AuthenticationEndingsTest, TypedPasswordsDoNotOutliveTheRequest) {
  struct Case {
    const char* what;
    int session_id;
    const char* screen;
    testing::Params params;
  };
  // Allocated and freed at once, so that this id names no live row.
  const int freed = SessionAllocate(nullptr);
  SessionFree(freed);
  // The password keys are spelt in mixed case, so the wiping must match their names whatever the
  // case.
  const Case cases[] = {
      {"failed logon",
       session_id_,
       "windows-password",
       {{"username", "alice"}, {"password", "Typed-Secret-1"}}},
      {"no session",
       kNoSession,
       "windows-password",
       {{"username", "alice"}, {"Password", "Typed-Secret-1"}}},
      {"freed session",
       freed,
       "windows-password",
       {{"username", "alice"}, {"PASSWORD", "Typed-Secret-1"}}},
      {"password change",
       session_id_,
       "windows-password-expired",
       {{"username", "alice"},
        {"OLDPASSWORD", "Typed-Secret-1"},
        {"newPassword1", "Typed-Secret-2"},
        {"NEWpassword2", "Typed-Secret-3"}}},
      {"smart-card PIN",
       session_id_,
       "cert-auth",
       {{"username", "alice"}, {"smartcardPIN", "Typed-Secret-1"}, {"pin", "Typed-Secret-2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CORE::PropertyBag request;
    ASSERT_TRUE(request.addFromXml("<do-submit-authentication>" +
                                   testing::ScreenXml(c.screen, c.params) +
                                   "</do-submit-authentication>"));
    CORE::corestring response, host, new_cookie, redirect;
    bool close = false;
    // Only the fixture's live row has a cookie of its own.
    const CORE::corestring cookie = c.session_id == session_id_ ? cookie_ : CORE::corestring();
    RequestContext context{request,    response, c.session_id, host,  "",
                           new_cookie, redirect, close,        cookie};

    ProcessClientDoSubmitAuthenticationRequest(context);

    // flattenForDisplay puts every value into one string, so a single search covers the whole
    // request.
    std::string flat = request.flattenForDisplay();
    EXPECT_EQ(flat.find("Typed-Secret"), std::string::npos) << flat;
    // Only the secrets are wiped; the user name stays in the request.
    EXPECT_NE(flat.find("alice"), std::string::npos) << flat;
  }
}

}  // namespace
}  // namespace xmlapi
