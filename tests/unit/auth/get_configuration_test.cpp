/*
 * Tests ProcessClientGetConfigurationRequest directly, without the dispatcher. Each test wraps the
 * client's inner XML in a broker document and passes it to the handler in a RequestContext.
 * Answers are compared whole after MaskGuids replaces the broker GUID and the channel binding
 * token with "GUID", using the constants and builders below. Registry values written after the
 * fixture's SetUp decide which principal, protocols and screens appear. Fake agent replies and a
 * full session table cover the error paths, and the returned cookie leads back to the session the
 * handler allocated.
 */
#include "xmlapi/auth/get_configuration.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/unit/auth/config_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/agent/broker_guid.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::FakeDesktopManager;
using testing::FakeWinAuth;
using testing::MaskGuids;
using testing::PluginValue;
using testing::PolicyValue;

// Every successful answer starts this way, with the broker GUID masked.
constexpr const char* kOkStart =
    "<configuration><result>ok</result><broker-guid>GUID</broker-guid>";
// The version-1 principal carries the SPN that the fixture gives FakeWinAuth.
constexpr const char* kPrincipal =
    "<broker-service-principal><type>kerberos</type><name>HOST/desk01.example.test</name>"
    "</broker-service-principal>";
// The healthy agent reply offers "R&D", which appears here escaped as "R&amp;D".
constexpr const char* kPasswordScreen =
    "<screen><name>windows-password</name><params><param><name>domain</name><values>"
    "<value>EXAMPLE</value><value>R&amp;D</value></values></param></params></screen>";
// Announcing GSSAPI-V2 switches the answer from the version-1 principal to the gssapi-capa
// capability.
constexpr const char* kClientSpeaksV2 =
    "<have-authentication-types><name>GSSAPI-V2</name></have-authentication-types>";

// The default tail is the masked channel binding token. A case that turns channel binding off
// passes its own tail instead. For example, Capa(kerberos,
// "<may-suppress-creds>true</may-suppress-creds>") has no cbt element.
std::string Capa(const std::string& protocols, const std::string& tail = "<cbt>GUID</cbt>") {
  return "<gssapi-capa><service-principal-name>HOST/desk01.example.test</service-principal-name>"
         "<protocols>" +
         protocols + "</protocols>" + tail + "</gssapi-capa>";
}

// The cases pass "false" for x509_cert_auth 1 and "true" for 2.
std::string CertScreen(const char* mandatory) {
  return std::string(
             "<screen><name>cert-auth</name><params><param><name>user</name><values><value>"
             "</value></values></param><param><name>certauth-mandatory</name><values><value>") +
         mandatory + "</value></values></param></params></screen>";
}

struct Answer {
  std::string text;
  CORE::corestring cookie;  // what the handler hands out as the new JSESSIONID
};

class GetConfigurationTest : public testing::ConfigTest {
 protected:
  // Runs "get-configuration" whose element holds `inner`.
  Answer Configure(const std::string& inner = "") {
    CORE::PropertyBag document;
    EXPECT_TRUE(document.addFromXml("<broker><get-configuration>" + inner +
                                    "</get-configuration></broker>"));
    // The document's first nested bag is what the handler receives as the request.
    CORE::PropertyBag request = document.getBag(0);
    CORE::corestring response;
    const CORE::corestring host = "desk01.example.test";
    CORE::corestring cookie;
    CORE::corestring redirect;
    bool close = false;
    // The handler writes its answer into response and any new session cookie into cookie, and both
    // are returned. redirect and close are passed but never inspected here.
    RequestContext context{request, response, -1, host, "", cookie, redirect, close};
    ProcessClientGetConfigurationRequest(context);
    return {response, cookie};
  }
};

TEST_F(GetConfigurationTest, AnswerFollowsTheSettings) {
  using Values = std::vector<std::pair<std::string, std::string>>;
  // The operating system's NTLM restriction: per the cases, 0 keeps NTLM in the protocols, while 1
  // and 2 remove it.
  const std::string ntlm_restricted =
      "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Lsa\\MSV1_0\\restrictReceivingNtlmTraffic";
  const std::string kerberos = "<protocol>kerberos</protocol>";
  const std::string ntlm = "<protocol>ntlm</protocol>";
  struct Case {
    const char* what;
    Values values;
    int x509_cert_auth;
    std::string announced;
    std::string after_guid;  // the answer after the broker GUID
  };
  // Booleans are read in several spellings ("FALSE", "false", "TRUE", "1"). Turning version 1 off
  // removes the principal even for a client without version 2. Values such as "30<" and "Be
  // <nice>" come out escaped. A disclaimer hides both the certificate screen and the capability,
  // even when a version-2 client is required to use certificates.
  const Case cases[] = {
      {"defaults: version-1 principal and the password screen",
       {},
       0,
       "",
       std::string(kPrincipal) + "<authentication>" + kPasswordScreen + "</authentication>"},
      {"version-2 client gets the capability instead of the version-1 principal",
       {},
       0,
       kClientSpeaksV2,
       "<authentication>" + std::string(kPasswordScreen) + Capa(kerberos) + "</authentication>"},
      {"version-2 client while version 2 is off",
       {{PluginValue("Authentication\\gssapi.v2"), "FALSE"}},
       0,
       kClientSpeaksV2,
       std::string(kPrincipal) + "<authentication>" + kPasswordScreen + "</authentication>"},
      {"version 1 off",
       {{PluginValue("Authentication\\gssapi.v1"), "FALSE"}},
       0,
       "",
       "<authentication>" + std::string(kPasswordScreen) + "</authentication>"},
      {"NTLM allowed",
       {{PluginValue("Authentication\\gssapi.ntlm"), "TRUE"}, {ntlm_restricted, "0"}},
       0,
       kClientSpeaksV2,
       "<authentication>" + std::string(kPasswordScreen) + Capa(kerberos + ntlm) +
           "</authentication>"},
      {"NTLM refused by the operating system",
       {{PluginValue("Authentication\\gssapi.ntlm"), "TRUE"}, {ntlm_restricted, "2"}},
       0,
       kClientSpeaksV2,
       "<authentication>" + std::string(kPasswordScreen) + Capa(kerberos) + "</authentication>"},
      {"NTLM refused and Kerberos off: nothing to offer",
       {{PluginValue("Authentication\\gssapi.ntlm"), "TRUE"},
        {PluginValue("Authentication\\gssapi.Kerberos"), "FALSE"},
        {ntlm_restricted, "1"}},
       0,
       kClientSpeaksV2,
       "<authentication>" + std::string(kPasswordScreen) + "</authentication>"},
      {"NTLM only",
       {{PluginValue("Authentication\\gssapi.ntlm"), "1"},
        {PluginValue("Authentication\\gssapi.Kerberos"), "false"}},
       0,
       kClientSpeaksV2,
       "<authentication>" + std::string(kPasswordScreen) + Capa(ntlm) + "</authentication>"},
      {"no channel binding, credentials may be suppressed",
       {{PluginValue("Authentication\\gssapi.cbt"), "FALSE"},
        {PluginValue("Authentication\\gssapi.MaySuppressSsoCreds"), "TRUE"}},
       0,
       kClientSpeaksV2,
       "<authentication>" + std::string(kPasswordScreen) +
           Capa(kerberos, "<may-suppress-creds>true</may-suppress-creds>") + "</authentication>"},
      {"the policy copy wins over the plain value",
       {{PluginValue("Authentication\\gssapi.v2"), "FALSE"},
        {PolicyValue("Authentication\\gssapi.v2"), "TRUE"}},
       0,
       kClientSpeaksV2,
       "<authentication>" + std::string(kPasswordScreen) + Capa(kerberos) + "</authentication>"},
      {"certificate optional",
       {},
       1,
       kClientSpeaksV2,
       "<authentication>" + CertScreen("false") + Capa(kerberos) + "</authentication>"},
      {"certificate required",
       {},
       2,
       "",
       std::string(kPrincipal) + "<authentication>" + CertScreen("true") + "</authentication>"},
      {"credential cache timeout is passed on",
       {{PluginValue("clientCredentialCacheTimeout"), "30<"}},
       0,
       "",
       std::string(kPrincipal) +
           "<authentication><screen><name>windows-password</name><params><param><name>domain"
           "</name><values><value>EXAMPLE</value><value>R&amp;D</value></values></param>"
           "<param><name>clientCredentialCacheTimeout</name><values><value>30&lt;</value>"
           "</values></param></params></screen></authentication>"},
      {"a disclaimer comes first and alone",
       {{PluginValue("disclaimerEnabled"), "true"}, {PluginValue("disclaimerText"), "Be <nice>"}},
       2,
       kClientSpeaksV2,
       "<authentication><screen><name>disclaimer</name><params><param><name>text</name><values>"
       "<value>Be &lt;nice&gt;</value></values></param></params></screen></authentication>"},
      {"client configuration sits before the principal",
       {{"HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\ClientConfig\\1",
         "allowDisplayScaling=true"}},
       0,
       "",
       "<client-configuration><params><param><name>allowDisplayScaling</name><values><value>"
       "true</value></values></param></params></client-configuration>" +
           std::string(kPrincipal) + "<authentication>" + kPasswordScreen + "</authentication>"},
  };
  for (const Case& c : cases) {
    // Calling SetUp again resets the registry, the session table and the fakes, so one case's
    // values never carry into the next. TearDown runs only once, after the last case.
    SetUp();
    // This must come after SetUp, which sets certificate authentication back to 0.
    ProcessSettingsJoined(true, c.x509_cert_auth);
    for (const auto& [path, text] : c.values) testing::WriteText(path, text);
    EXPECT_EQ(MaskGuids(Configure(c.announced).text), kOkStart + c.after_guid + "</configuration>")
        << c.what;
  }
}

TEST_F(GetConfigurationTest, MachineOutsideADomainOffersNoGssapi) {
  ProcessSettingsJoined(false);
  // When the machine is not domain-joined, even a version-2 client gets neither the principal nor
  // the capability.
  EXPECT_EQ(MaskGuids(Configure(kClientSpeaksV2).text), std::string(kOkStart) + "<authentication>" +
                                                            kPasswordScreen +
                                                            "</authentication></configuration>");
  // FakeWinAuth is never asked for an account name, so the join check comes before any lookup.
  EXPECT_TRUE(FakeWinAuth::AccountNameRequests().empty());
}

TEST_F(GetConfigurationTest, UnknownPrincipalNameOffersNoGssapiUntilTheAgentKnowsIt) {
  FakeWinAuth::SetSpn("");
  const std::string without_gssapi = std::string(kOkStart) + "<authentication>" + kPasswordScreen +
                                     "</authentication></configuration>";
  EXPECT_EQ(MaskGuids(Configure(kClientSpeaksV2).text), without_gssapi);
  // Restoring the SPN on the same fixture brings the capability back at the next request, so the
  // earlier empty result is not kept.
  FakeWinAuth::SetSpn(testing::kTestSpn);
  EXPECT_EQ(MaskGuids(Configure(kClientSpeaksV2).text),
            std::string(kOkStart) + "<authentication>" + kPasswordScreen +
                Capa("<protocol>kerberos</protocol>") + "</authentication></configuration>");
}

TEST_F(GetConfigurationTest, NewSessionRecordsWhatTheClientAnnounced) {
  testing::LogCapture log;
  // Feature names are matched without regard to case and recorded in the handler's spelling:
  // "LASTUSERACTIVITY" becomes "lastUserActivity". Authentication types are stored in lower case.
  // Unknown entries such as "teleport" and "smoke-signals" are dropped.
  Answer answer = Configure(
      "<supported-features><feature>LASTUSERACTIVITY</feature><feature>teleport</feature>"
      "<feature>reauthentication</feature></supported-features>"
      "<have-authentication-types><name>gssapi-v2</name><name>EntraMivo</name>"
      "<name>smoke-signals</name></have-authentication-types>");
  const int id = SessionGetID(answer.cookie);
  ASSERT_GE(id, 0);
  EXPECT_EQ(SessionGetState(id), SessionState::kAllocated);
  EXPECT_TRUE(SessionHasClientFeature(id, "lastUserActivity"));
  EXPECT_TRUE(SessionHasClientFeature(id, "reauthentication"));
  EXPECT_FALSE(SessionHasClientFeature(id, "teleport"));
  EXPECT_TRUE(SessionHasAuthType(id, "gssapi-v2"));
  EXPECT_TRUE(SessionHasAuthType(id, "entramivo"));
  EXPECT_FALSE(SessionHasAuthType(id, "smoke-signals"));
  // The handed-out channel binding value is the one the session checks later.
  const std::string cbt = "<cbt>" + SessionGetChannelBindingToken(id) + "</cbt>";
  EXPECT_NE(answer.text.find(cbt), std::string::npos) << answer.text;
  // Not cloud-joined: no cloud capability, and no nonce waits for a cloud sign-in.
  EXPECT_EQ(answer.text.find("entramivo-capa"), std::string::npos);
  EXPECT_TRUE(SessionGetCloudSignInNonce(id).empty());
  // The log line is expected even though no cloud setting was written in this test.
  EXPECT_TRUE(
      log.Contains("[EntraAuth] Client supports Entra, but agent MIVO/Entra feature is disabled."));
}

TEST_F(GetConfigurationTest, CloudCapabilityIsNeverOfferedWithoutACloudJoin) {
  // Turning the cloud setting on and making the nonce probe succeed still adds nothing. The
  // machine facts from the fixture record only a domain join.
  testing::WriteText(PluginValue("RdsAadAuthEnabled"), "true");
  SetDeviceNonceProbeForTest([] { return true; });
  const std::string answer =
      Configure("<have-authentication-types><name>entramivo</name></have-authentication-types>")
          .text;
  EXPECT_EQ(answer.find("entramivo-capa"), std::string::npos);
  EXPECT_EQ(MaskGuids(answer), std::string(kOkStart) + kPrincipal + "<authentication>" +
                                   kPasswordScreen + "</authentication></configuration>");
}

// Two requests without a cookie open two sessions with distinct, non-empty channel binding tokens.
TEST_F(GetConfigurationTest, EveryRequestOpensItsOwnSession) {
  const Answer first = Configure(kClientSpeaksV2);
  const Answer second = Configure(kClientSpeaksV2);
  ASSERT_FALSE(first.cookie.empty());
  ASSERT_FALSE(second.cookie.empty());
  EXPECT_NE(first.cookie, second.cookie);
  const int first_id = SessionGetID(first.cookie);
  const int second_id = SessionGetID(second.cookie);
  EXPECT_NE(first_id, second_id);
  EXPECT_NE(SessionGetChannelBindingToken(first_id), SessionGetChannelBindingToken(second_id));
  EXPECT_FALSE(SessionGetChannelBindingToken(first_id).empty());
}

TEST_F(GetConfigurationTest, UnavailableAgentDisablesTheBroker) {
  struct Case {
    const char* what;
    bool has_code;
    const char* code;
    const char* shown;
  };
  // Only an exact "AGENT_ERR_OK" counts as healthy. The lower-case spelling fails, and a missing
  // code is shown as AGENT_ERR_FAILURE. Each iteration sets its own reply, and no case gives out a
  // cookie.
  const Case cases[] = {
      {"agent reports a failure", true, "AGENT_ERR_NOT_READY", "AGENT_ERR_NOT_READY"},
      {"agent reports no code", false, "", "AGENT_ERR_FAILURE"},
      {"code compared with case", true, "agent_err_ok", "agent_err_ok"},
  };
  for (const Case& c : cases) {
    CORE::PropertyBag reply;
    if (c.has_code) reply.add("ERROR-CODE", c.code);
    FakeDesktopManager::SetListSessionsReply(reply);
    const Answer answer = Configure();
    EXPECT_EQ(answer.text,
              std::string("<configuration><result>error</result><error-code>BROKER_DISABLED"
                          "</error-code><error-message>Desktop is unavailable: ") +
                  c.shown + "</error-message></configuration>")
        << c.what;
    EXPECT_TRUE(answer.cookie.empty()) << c.what;
  }
}

TEST_F(GetConfigurationTest, MissingAgentDisablesTheBroker) {
  // With no agent at all, the answer matches the missing-code case. The fake is reinstalled right
  // after the call, so later tests and TearDownTestSuite's Remove still find it.
  FakeDesktopManager::Remove();
  const Answer answer = Configure();
  FakeDesktopManager::Install();
  EXPECT_EQ(answer.text,
            "<configuration><result>error</result><error-code>BROKER_DISABLED</error-code>"
            "<error-message>Desktop is unavailable: AGENT_ERR_FAILURE</error-message>"
            "</configuration>");
}

TEST_F(GetConfigurationTest, FullSessionTableIsReportedWithoutACookie) {
  CORE::corestring cookie;
  // SessionAllocate is called until it returns a negative id, which fills the table. The handler
  // then reports the same message that the dispatcher shows for an address over its share.
  while (SessionAllocate(&cookie) >= 0) {
  }
  const Answer answer = Configure();
  EXPECT_EQ(answer.text,
            "<configuration><result>error</result><error-code>BROKER_DISABLED</error-code>"
            "<error-message>Failed to allocate session</error-message></configuration>");
  EXPECT_TRUE(answer.cookie.empty());
}

TEST_F(GetConfigurationTest, BrokerGuidIsMadeOnceAndKept) {
  // The GUID is stored under the computer name "DESK01" that the fixture writes into the machine
  // facts.
  const std::string value = PluginValue("Computer Settings\\DESK01\\BrokerGUID");
  const std::string first = Configure().text;
  const CORE::corestring stored = CORE::corestring().readRegistry(value, "");
  // 36 characters is the 8-4-4-4-12 hex form with four hyphens, the form MaskGuids matches. The
  // first request creates and stores it, and the second request and ReadBrokerGuid reuse it.
  ASSERT_EQ(stored.size(), 36u);
  EXPECT_NE(first.find("<broker-guid>" + stored + "</broker-guid>"), std::string::npos);
  EXPECT_NE(Configure().text.find("<broker-guid>" + stored + "</broker-guid>"), std::string::npos);
  EXPECT_EQ(ReadBrokerGuid(), stored);
}

TEST_F(GetConfigurationTest, StoredBrokerGuidIsUsedAsItStands) {
  // A stored value is not checked for GUID form. It is escaped in the XML answer as "&amp;", while
  // ReadOrCreateBrokerGuid returns it unchanged.
  testing::WriteText(PluginValue("Computer Settings\\DESK01\\BrokerGUID"), "{guid&co}");
  EXPECT_NE(Configure().text.find("<broker-guid>{guid&amp;co}</broker-guid>"), std::string::npos);
  EXPECT_EQ(ReadOrCreateBrokerGuid(), "{guid&co}");
}

}  // namespace
}  // namespace xmlapi
