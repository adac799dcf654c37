/*
 * Tests the "do-gssapi-call" request that an already signed-in client sends. It covers relaying
 * further security-context legs to the scripted worker, handing over sealed credentials, and
 * refusing calls the session or settings do not allow. SetUp signs the session in with the one-leg
 * token "n1" on context "c1", then clears the fake worker and scripts it again. Messages(),
 * RequestsOf() and Closed() therefore show only what a test's own call produced. Credentials
 * builds a transportCredentials call on "c1", and GssapiCall returns only the answer element, so
 * tests compare whole strings.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/auth/gssapi_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_security_context.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::FakeWinAuth;
using testing::LogCapture;
using testing::Params;

// Every GSSAPI failure of the call has the same code and error message and differs only in the
// user message, so each case passes just that text.
std::string CallError(const std::string& user_message) {
  return "<gssapi-call><result>error</result><error-code>GSSAPI_ERROR</error-code>"
         "<error-message>Authentication failed</error-message><user-message>" +
         user_message + "</user-message></gssapi-call>";
}

// The answer to an accepted credentials call carries no params element, unlike the answers to
// relayed legs.
constexpr char kOk[] = "<gssapi-call><result>ok</result></gssapi-call>";

// A client session signed in with Kerberos on context "c1".
class GssapiCallTest : public testing::GssapiTest {
 protected:
  void SetUp() override {
    GssapiTest::SetUp();
    // "n1" is scripted to complete in one leg, so after this line the session is authenticated
    // with security context "c1". Every test here relies on that.
    ASSERT_EQ(SubmitLeg("c1", "n1").find("<result>ok</result>") != std::string::npos, true);
    // Clearing after the sign-in drops that leg's messages, so a test's expectations count only
    // its own. The worker is scripted again right after.
    FakeWinAuth::Clear();
    ScriptWorker();
  }

  // The fixed parameters come first and the test's extra ones are appended after them. For
  // example, username, domain and password give a seven-parameter call.
  std::string Credentials(const std::string& logon_type, const Params& extra) {
    Params params = {{"type", "kerberos"},
                     {"action", "transportCredentials"},
                     {"clientContextId", "c1"},
                     {"logonType", logon_type}};
    params.insert(params.end(), extra.begin(), extra.end());
    return GssapiCall(params);
  }

  static std::vector<std::string> Closed() { return GssapiTest::Closed(); }
};

// A fresh session that never signed in is refused with NOT_AUTHENTICATED before anything reaches
// the worker.
TEST_F(GssapiCallTest, RefusedOnASessionNotSignedIn) {
  // The table reset and new allocation replace the fixture's signed-in session; cookie_ is updated
  // so GssapiCall posts as the new client.
  SessionTableResetForTest();
  session_id_ = SessionAllocate(&cookie_);
  EXPECT_EQ(GssapiCall({{"type", "kerberos"}, {"action", "transportSecurityContext"}}),
            "<gssapi-call><result>error</result><error-code>NOT_AUTHENTICATED</error-code>"
            "<error-message>Not authenticated</error-message></gssapi-call>");
  EXPECT_TRUE(FakeWinAuth::Messages().empty());
}

// One relayed transportSecurityContext call on context "c2", with the exact answer expected and
// the name of the first worker message.
struct LegCase {
  const char* name;
  const char* type;
  const char* token;
  const char* reverse;
  const char* answer;
  const char* message;  // what "WinAuth" was sent; null for nothing
};

// "k1" is scripted as partial with server token "s1". "k2" completes with no server token, so the
// answer has empty params. Reverse calls go to GSSAPI_ProcessClientContext, whose scripted token
// is "agent-token", and accept "Kerberos" and "TRUE" in mixed case. A reverse NTLM call is refused
// before any message. "bad" is not scripted, so the worker fails.
const LegCase kLegCases[] = {
    {"ContextNotYetComplete", "kerberos", "k1", "false",
     "<gssapi-call><result>partial</result><params><param><name>data</name><values><value>s1"
     "</value></values></param></params></gssapi-call>",
     "GSSAPI_ProcessServerContext"},
    {"LastLegWithoutToken", "kerberos", "k2", "false",
     "<gssapi-call><result>ok</result><params></params></gssapi-call>",
     "GSSAPI_ProcessServerContext"},
    {"ReverseIsOkOnceAccepted", "Kerberos", "anything", "TRUE",
     "<gssapi-call><result>ok</result><params><param><name>data</name><values><value>"
     "agent-token</value></values></param></params></gssapi-call>",
     "GSSAPI_ProcessClientContext"},
    {"ReverseNeedsKerberos", "ntlm", "anything", "true",
     "<gssapi-call><result>error</result><error-code>GSSAPI_ERROR</error-code><error-message>"
     "Authentication failed</error-message><user-message>Reverse Authentication only supported "
     "with Kerberos</user-message></gssapi-call>",
     nullptr},
    {"WorkerRefuses", "kerberos", "bad", "false",
     "<gssapi-call><result>error</result><error-code>GSSAPI_ERROR</error-code><error-message>"
     "Authentication failed</error-message><user-message>Unable to process call</user-message>"
     "</gssapi-call>",
     "GSSAPI_ProcessServerContext"},
};

class GssapiCallLegTest : public GssapiCallTest, public ::testing::WithParamInterface<LegCase> {};

TEST_P(GssapiCallLegTest, RelaysTheLeg) {
  const LegCase& c = GetParam();
  // NTLM is switched on so that the reverse NTLM case is refused for being reverse, not for its
  // type.
  SetGssapiSetting("gssapi.ntlm", "TRUE");
  EXPECT_EQ(GssapiCall({{"type", c.type},
                        {"action", "transportSecurityContext"},
                        {"clientContextId", "c2"},
                        {"data", c.token},
                        {"reverse", c.reverse},
                        {"servicePrincipalName", "HOST/client.example.test"}}),
            c.answer);
  const std::vector<FakeWinAuth::Message> sent = FakeWinAuth::Messages();
  if (c.message == nullptr) {
    EXPECT_TRUE(sent.empty());
    return;
  }
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].name, c.message);
  // The leg forwards the service principal name and context id given in the call.
  EXPECT_EQ(sent[0].request.get("TargetPrincipal"), "HOST/client.example.test");
  EXPECT_EQ(sent[0].request.get("ContextId"), "c2");
  // Calls made after sign-in carry no channel-binding value, unlike the first sign-in leg.
  EXPECT_FALSE(sent[0].request.contains("cbt-string"));
}

INSTANTIATE_TEST_SUITE_P(Legs, GssapiCallLegTest, ::testing::ValuesIn(kLegCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Even a leg that is only partial ("k1" has no user name) makes "c2" the session's context once
// the worker accepts it. The sign-in context "c1" is closed.
TEST_F(GssapiCallTest, AcceptedLegSupersedesTheSignInContext) {
  GssapiCall({{"type", "kerberos"},
              {"action", "transportSecurityContext"},
              {"clientContextId", "c2"},
              {"data", "k1"}});
  EXPECT_EQ(Closed(), std::vector<std::string>{"c1"});
  EXPECT_EQ(SessionGetSecurityContextId(session_id_), "c2");
}

// The sealed password goes to GSSAPI_Decrypt, and the unsealed text is stored only in protected
// form. The sign-in context is closed, the session's context id is cleared, and the plain password
// never reaches the log.
TEST_F(GssapiCallTest, PasswordIsUnsealedStoredProtectedAndContextsClosed) {
  LogCapture log;
  EXPECT_EQ(
      Credentials("WSAUTH_LOGONPASSWORD",
                  {{"username", "alice"}, {"domain", "EXAMPLE2"}, {"password", "sealed-password"}}),
      kOk);
  EXPECT_EQ(unprotectCredential(SessionGetPasswordEncrypted(session_id_)), "Correct-Horse-1");
  EXPECT_EQ(SessionGetDomain(session_id_), "EXAMPLE2");
  EXPECT_EQ(FakeWinAuth::RequestsOf("GSSAPI_Decrypt").at(0).get("Message"), "sealed-password");
  EXPECT_EQ(Closed(), std::vector<std::string>{"c1"});
  EXPECT_EQ(SessionGetSecurityContextId(session_id_), "");
  EXPECT_FALSE(log.Contains("Correct-Horse-1"));
}

// JoinDomain(1) enables smart-card logon here, and the logon type matches regardless of case. The
// UPN is stored whole and also split at '@' into user name and domain.
TEST_F(GssapiCallTest, SmartCardPinIsStoredWithTheUpn) {
  JoinDomain(1);
  EXPECT_EQ(
      Credentials("wsAuth_LogonSmartcard", {{"upn", "alice@example.test"}, {"pin", "sealed-pin"}}),
      kOk);
  EXPECT_EQ(unprotectCredential(SessionGetSmartCardPinEncrypted(session_id_)), "246810");
  EXPECT_EQ(SessionGetClientCertificateUpn(session_id_), "alice@example.test");
  EXPECT_EQ(SessionGetUserName(session_id_), "alice");
  EXPECT_EQ(SessionGetDomain(session_id_), "example.test");
  EXPECT_EQ(Closed(), std::vector<std::string>{"c1"});
}

// "unknown" is not in sealed_, so GSSAPI_Decrypt fails. No PIN is stored, but "c1" is closed
// anyway.
TEST_F(GssapiCallTest, FailedUnsealingStoresNothingButStillClosesTheContexts) {
  JoinDomain(1);
  EXPECT_EQ(Credentials("wsAuth_LogonSmartcard", {{"pin", "unknown"}}),
            CallError("Unable to decrypt user information"));
  EXPECT_EQ(SessionGetSmartCardPinEncrypted(session_id_), "");
  EXPECT_EQ(Closed(), std::vector<std::string>{"c1"});
}

// One logon type tried with a given x509_cert_auth setting, and the user message of the expected
// refusal.
struct LogonTypeCase {
  const char* name;
  int x509_cert_auth;
  const char* logon_type;
  const char* user_message;
};

// With x509_cert_auth 2, a password logon is refused. With 1, a logon type other than password or
// smart card is refused. With 0, smart-card logon is refused.
const LogonTypeCase kLogonTypeCases[] = {
    {"PasswordWhileSmartCardRequired", 2, "wsAuth_LogonPassword",
     "Smart Card authentication is required"},
    {"UnknownLogonType", 1, "wsAuth_LogonKerberos",
     "Only password or Smart Card logon is supported"},
    {"SmartCardNotEnabled", 0, "wsAuth_LogonSmartcard", "Smart Card authentication is not enabled"},
};

class GssapiLogonTypeTest : public GssapiCallTest,
                            public ::testing::WithParamInterface<LogonTypeCase> {};

TEST_P(GssapiLogonTypeTest, RefusedBeforeAnythingIsStoredOrSent) {
  JoinDomain(GetParam().x509_cert_auth);
  EXPECT_EQ(
      Credentials(GetParam().logon_type,
                  {{"username", "mallory"}, {"domain", "X"}, {"password", "sealed-password"}}),
      CallError(GetParam().user_message));
  // The user name set at sign-in is unchanged, and no worker message was sent, so nothing was
  // decrypted.
  EXPECT_EQ(SessionGetUserName(session_id_), "alice");
  EXPECT_TRUE(FakeWinAuth::Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(LogonTypes, GssapiLogonTypeTest, ::testing::ValuesIn(kLogonTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown action and a non-Kerberos type (NTLM is off by default) are both refused before any
// worker message.
TEST_F(GssapiCallTest, OtherActionsAndTypesAreRefused) {
  EXPECT_EQ(GssapiCall({{"type", "kerberos"}, {"action", "frobnicate"}}),
            CallError("Unrecognised client request"));
  EXPECT_EQ(GssapiCall({{"type", "ntlm"}, {"action", "transportSecurityContext"}}),
            CallError("Unsupported authentication type"));
  EXPECT_TRUE(FakeWinAuth::Messages().empty());
}

}  // namespace
}  // namespace xmlapi
