/*
 * Runs ProcessClientGetDesktopConnectionRequest against the fake agent. Connect builds a
 * RequestContext from one element and returns the text the handler appended. SentRequest returns
 * the single StartSession bag the agent captured. The tests cover the order, types and values of
 * that bag's entries, credential precedence, policies, completed client environment data, ok and
 * error answers, the agent message sequence, log redaction, and gating by the dispatcher. Each
 * test starts from ConnectionTest::SetUp's state. A test that connects more than once clears the
 * fake agent between connections so SentRequest still sees exactly one request.
 */
#include "xmlapi/launch/desktop_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/connection_test_env.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/support/time_zone_mapping.h"

namespace xmlapi {
namespace {

using testing::ConnectionTest;
using testing::FakeAgent;
using testing::GrantReply;
using testing::kPassword;
using testing::kUserSid;
using testing::NamesOf;
using Names = std::vector<std::string>;

// Smart card PIN stored through protectCredential. Later tests check it is sent as SMARTCARDPIN
// yet never appears in logs.
constexpr const char* kPin = "246810";
// Default request element, asking for RDP by name.
constexpr const char* kRequestRdp =
    "<get-desktop-connection><desktop-id>cn=desktop1,ou=applications,dc=vdi,dc=dakmere,dc=int"
    "</desktop-id><protocol><name>RDP</name></protocol></get-desktop-connection>";

class DesktopConnectionTest : public ConnectionTest {
 protected:
  // Runs the handler for `element`; returns what it appended.
  static std::string Connect(int session_id, const std::string& element = kRequestRdp,
                             const CORE::corestring& host = "agent01.example.test") {
    // Parses the element and takes its single child bag, the form the dispatcher hands to a
    // handler.
    CORE::PropertyBag request = testing::RequestBagOf(element);
    CORE::corestring response;
    CORE::corestring new_cookie;
    CORE::corestring redirect;
    bool close_connection = false;
    // The context holds references to the locals. The handler appends to `response`, while
    // new_cookie, redirect and close_connection are outputs these tests ignore.
    RequestContext context{request, response,   session_id, host,
                           element, new_cookie, redirect,   close_connection};
    ProcessClientGetDesktopConnectionRequest(context);
    return response;
  }

  // The one "StartSession" request the agent received.
  static CORE::PropertyBag SentRequest() {
    // Every StartSession the agent saw since the last Clear. Exactly one is expected, so callers
    // that connect twice must clear in between.
    std::vector<CORE::PropertyBag> requests = FakeAgent::StartSessionRequests();
    EXPECT_EQ(requests.size(), 1u);
    // Falls back to an empty bag so later lookups still run after the size check fails.
    return requests.empty() ? CORE::PropertyBag() : requests.back();
  }

  // The credential entries: those between the identity and "PROTOCOL".
  static Names CredentialNames(const CORE::PropertyBag& request) {
    Names names;
    // Credential entries sit after USERNAME and before PROTOCOL. UPNS is skipped because, when a
    // client certificate UPN is set, it sits directly after USERNAME and is not a credential.
    for (size_t i = request.find("USERNAME") + 1; i < request.find("PROTOCOL"); ++i) {
      if (request.getName(i) != "UPNS") names.push_back(request.getName(i));
    }
    return names;
  }
};

TEST_F(DesktopConnectionTest, StartSessionBagOfAPasswordSessionInOrder) {
  CORE::corestring cookie;
  int id = SignIn(&cookie);
  ProcessSettings settings;
  settings.allow_collaboration = true;
  SetSettings(settings);
  // Moving the clock 100 seconds past sign-in makes SESSIONTTL show the time already used. 36000 s
  // minus 100 s is 35900 s, which is 35,900,000 ms.
  platform::AdvanceClock(100);

  Connect(id);
  CORE::PropertyBag sent = SentRequest();
  EXPECT_EQ(NamesOf(sent),
            (Names{"CONNECTIONID", "USERDN", "BROKERUSERSID", "USERNAME", "PASSWORD", "DOMAINNAME",
                   "PROTOCOL", "POLICIES", "SENDERRORCODE", "COLLABORATIONENABLED",
                   "HTMLACCESSENABLED", "SESSIONTTL", "CLIENTINFO"}));
  // CONNECTIONID carries the cookie issued when the client session was allocated.
  EXPECT_EQ(sent.get("CONNECTIONID"), cookie);
  // USERDN is derived from the SID as a foreign security principal entry, not from the user name.
  EXPECT_EQ(sent.get("USERDN"), std::string("CN=") + kUserSid +
                                    ",CN=ForeignSecurityPrincipals,DC=vdi,DC=dakmere,DC=int");
  EXPECT_EQ(sent.get("BROKERUSERSID"), kUserSid);
  EXPECT_EQ(sent.get("USERNAME"), "alice");
  // The agent receives the decrypted password, not the protected form stored in the session.
  EXPECT_EQ(sent.get("PASSWORD"), kPassword);
  EXPECT_EQ(sent.get("DOMAINNAME"), "EXAMPLE");
  EXPECT_EQ(NamesOf(sent.getBag("PROTOCOL")), Names{"NAME"});
  EXPECT_EQ(sent.getBag("PROTOCOL").get("NAME"), "RDP");
  CORE::PropertyBag policies = sent.getBag("POLICIES");
  EXPECT_EQ(NamesOf(policies), (Names{"ALLOWUSB", "ALLOWMMR"}));
  // The policy values are typed booleans, not strings such as "true".
  EXPECT_EQ(policies.getType(0), CORE::PropertyBag::Type::kBool);
  EXPECT_TRUE(policies.getBool("ALLOWUSB"));
  EXPECT_FALSE(policies.getBool("ALLOWMMR"));
  EXPECT_EQ(sent.getType(sent.find("SENDERRORCODE")), CORE::PropertyBag::Type::kBool);
  EXPECT_TRUE(sent.getBool("SENDERRORCODE"));
  EXPECT_TRUE(sent.getBool("COLLABORATIONENABLED"));
  EXPECT_FALSE(sent.getBool("HTMLACCESSENABLED"));
  // 600 minutes from sign-in, 100 seconds of which have gone, in milliseconds.
  EXPECT_EQ(sent.getType(sent.find("SESSIONTTL")), CORE::PropertyBag::Type::kInt64);
  // SESSIONTTL is a typed 64-bit integer in milliseconds.
  EXPECT_EQ(sent.getInt64("SESSIONTTL"), (36000 - 100) * 1000LL);
}

// A sessionTimeout of "0" means the client session never times out, so no SESSIONTTL is sent.
TEST_F(DesktopConnectionTest, SessionTtlOnlyForASessionThatTimesOut) {
  SetSetting("sessionTimeout", "0");
  Connect(SignIn());
  EXPECT_FALSE(SentRequest().contains("SESSIONTTL"));
}

// One credential form. `prepare` adjusts the session after the common fields are set,
// `credentials` is the expected entry order from CredentialNames, and `values` lists entries whose
// exact text is checked.
struct CredentialCase {
  const char* name;
  const char* auth_method;
  std::function<void(int)> prepare;
  Names credentials;
  std::vector<std::pair<std::string, std::string>> values;
};

TEST_F(DesktopConnectionTest, CredentialForms) {
  // Precedence shown by these cases: an SSO lock drops the password and keeps the domain, and it
  // also wins over a smart card. A smart card PIN replaces the password even when one is stored. A
  // cloud sign-in whose stored reply is not parseable sends no credential entries.
  const CredentialCase cases[] = {
      {"password",
       "windows-password",
       [](int) {},
       {"PASSWORD", "DOMAINNAME"},
       {{"PASSWORD", kPassword}, {"DOMAINNAME", "EXAMPLE"}}},
      {"SSO locked",
       "windows-password",
       [](int id) { SessionSetSsoLocked(id, true); },
       {"DOMAINNAME"},
       {{"DOMAINNAME", "EXAMPLE"}}},
      {"smart card, with a password kept as well",
       "windows-password",
       [](int id) { SessionSetSmartCardPinEncrypted(id, protectCredential(kPin)); },
       {"SMARTCARDPIN", "SMARTCARDDOMAIN"},
       {{"SMARTCARDPIN", kPin}, {"SMARTCARDDOMAIN", "EXAMPLE"}}},
      {"SSO lock wins over a smart card",
       "windows-password",
       [](int id) {
         SessionSetSmartCardPinEncrypted(id, protectCredential(kPin));
         SessionSetSsoLocked(id, true);
       },
       {"DOMAINNAME"},
       {{"DOMAINNAME", "EXAMPLE"}}},
      {"cloud sign-in whose reply does not parse",
       "entramivo",
       [](int id) { SessionSetCloudSignInNonce(id, "nonce-1"); },
       {},
       {}},
  };
  for (const CredentialCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty session table and a fresh agent, so SentRequest sees only
    // this case's StartSession.
    SessionTableResetForTest();
    FakeAgent::Clear();
    FakeAgent::SetStartSessionReply(GrantReply("RDP", "3389"));
    CORE::corestring cookie;
    // The session is built by hand rather than through SignIn so each case can choose its own auth
    // method.
    int id = SessionAllocate(&cookie);
    SessionSetAuthenticated(id, c.auth_method);
    SessionSetSid(id, kUserSid);
    SessionSetUserName(id, "alice");
    SessionSetDomain(id, "EXAMPLE");
    SessionSetPasswordEncrypted(id, protectCredential(kPassword));
    c.prepare(id);

    Connect(id);
    CORE::PropertyBag sent = SentRequest();
    EXPECT_EQ(CredentialNames(sent), c.credentials);
    for (const auto& [name, value] : c.values) EXPECT_EQ(sent.get(name), value) << name;
  }
}

// For a cloud sign-in the stored encrypted password holds the reply. After one connection it is
// cleared from the session, and it is never sent as PASSWORD.
TEST_F(DesktopConnectionTest, CloudSignInReplyIsUsedOnce) {
  CORE::corestring cookie;
  int id = SessionAllocate(&cookie);
  SessionSetAuthenticated(id, "entramivo");
  SessionSetSid(id, kUserSid);
  SessionSetPasswordEncrypted(id, protectCredential("{\"cloud\":\"reply\"}"));
  Connect(id);
  EXPECT_EQ(SessionGetPasswordEncrypted(id), "");
  EXPECT_FALSE(SentRequest().contains("PASSWORD"));
}

TEST_F(DesktopConnectionTest, ClientCertificateUpnIsNamedBeforeTheCredentials) {
  int id = SignIn();
  SessionSetClientCertificateUpn(id, "alice@example.test");
  Connect(id);
  CORE::PropertyBag sent = SentRequest();
  // UPNS sits immediately after USERNAME, ahead of every credential entry.
  EXPECT_EQ(sent.find("UPNS"), sent.find("USERNAME") + 1);
  CORE::PropertyBag upns = sent.getBag("UPNS");
  EXPECT_EQ(NamesOf(upns), Names{"alice@example.test"});
  // Each UPN is both the entry's name and its value.
  EXPECT_EQ(upns.get("alice@example.test"), "alice@example.test");
}

TEST_F(DesktopConnectionTest, RequestedProtocolDefaultsToRdp) {
  // A missing `<protocol>` and an empty `<name>` both fall back to RDP. Any other name is sent as
  // given.
  const std::pair<std::string, std::string> cases[] = {
      {"<get-desktop-connection/>", "RDP"},
      {"<get-desktop-connection><protocol><name></name></protocol></get-desktop-connection>",
       "RDP"},
      {"<get-desktop-connection><protocol><name>PCOIP</name></protocol></get-desktop-connection>",
       "PCOIP"},
  };
  for (const auto& [element, protocol] : cases) {
    FakeAgent::Clear();
    // The grant echoes the expected protocol so the connection completes. Only the sent PROTOCOL
    // NAME is checked.
    FakeAgent::SetStartSessionReply(GrantReply(protocol, "1"));
    Connect(SignIn(), element);
    EXPECT_EQ(SentRequest().getBag("PROTOCOL").get("NAME"), protocol) << element;
  }
}

TEST_F(DesktopConnectionTest, PcoipPoliciesCarryTheExternalAddressAndPort) {
  SetSetting("ExternalIPAddress", "203.0.113.7");
  // "+10" is an offset from the port in the host the client used. With host port 8443 the policy
  // becomes 8453, as asserted below.
  SetSetting("ExternalPCoIPPort", "+10");
  SetSetting("usbEnabled", "false");
  FakeAgent::SetStartSessionReply(GrantReply("PCOIP", "4172"));
  // The lower-case "pcoip" still selects the PCOIP-only policies.
  Connect(SignIn(),
          "<get-desktop-connection><protocol><name>pcoip</name></protocol>"
          "</get-desktop-connection>",
          "agent01.example.test:8443");
  CORE::PropertyBag policies = SentRequest().getBag("POLICIES");
  EXPECT_EQ(NamesOf(policies),
            (Names{"ALLOWUSB", "ALLOWMMR", "pcoipExternalUdpAddress", "pcoipExternalUdpPort"}));
  EXPECT_FALSE(policies.getBool("ALLOWUSB"));
  EXPECT_EQ(policies.get("pcoipExternalUdpAddress"), "203.0.113.7");
  EXPECT_EQ(policies.get("pcoipExternalUdpPort"), "8453");

  FakeAgent::Clear();
  FakeAgent::SetStartSessionReply(GrantReply("RDP", "3389"));
  // An RDP request through the same host gets only the two common policies.
  Connect(SignIn(), kRequestRdp, "agent01.example.test:8443");
  EXPECT_EQ(NamesOf(SentRequest().getBag("POLICIES")), (Names{"ALLOWUSB", "ALLOWMMR"}));
}

// Writes a one-line time zone mapping under `bin/` in a temporary directory. It then points the
// agent install path registry value at that directory, with a trailing slash, and loads the
// mapping before each test.
class ClientInfoTest : public DesktopConnectionTest {
 protected:
  void SetUp() override {
    DesktopConnectionTest::SetUp();
    // mkdtemp rewrites the XXXXXX part of `pattern` in place, so `pattern` then names the created
    // directory.
    char pattern[] = "/tmp/desktop_connection_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ / "bin");
    std::ofstream(dir_ / "bin" / "tzidToWindows.properties")
        << "Europe/Paris=Romance Standard Time\n";
    ASSERT_TRUE(CORE::corestring(dir_.string() + "/")
                    .writeRegistry("HKLM\\Software\\Velmora\\Arvenna\\AgentInstallPath"));
    LoadTimeZoneMapping();
  }
  void TearDown() override {
    // The loaded mapping is reset before the directory holding its file is removed.
    ResetTimeZoneMappingForTest();
    std::filesystem::remove_all(dir_);
    DesktopConnectionTest::TearDown();
  }
  std::filesystem::path dir_;
};

TEST_F(ClientInfoTest, EnvironmentIsCompletedForTheDesktop) {
  int id = SignIn();
  SessionSetLocationId(id, "location-7");
  Connect(id,
          "<get-desktop-connection><environment-information><TZID>Europe/Paris</TZID>"
          "<Device_Name>laptop</Device_Name></environment-information></get-desktop-connection>");
  // The client's own entries keep their order and come first. The derived entries are appended
  // after them.
  CORE::PropertyBag info = SentRequest().getBag("CLIENTINFO");
  EXPECT_EQ(NamesOf(info),
            (Names{"TZID", "Device_Name", "Client_ID", "Windows_Timezone", "Broker_Tunneled",
                   "Launch_ID", "Launch_SessionType", "Broker_URL"}));
  EXPECT_EQ(info.get("Client_ID"), "location-7");
  // The client's TZID Europe/Paris is looked up in the mapping file written in SetUp.
  EXPECT_EQ(info.get("Windows_Timezone"), "Romance Standard Time");
  EXPECT_EQ(info.get("Broker_Tunneled"), "false");
  EXPECT_EQ(info.get("Launch_ID"), "desktop1");
  EXPECT_EQ(info.get("Launch_SessionType"), "DESKTOP");
  // Broker_URL is built from the client session's stored host with an https scheme.
  EXPECT_EQ(info.get("Broker_URL"), "https://agent01.example.test");
}

TEST_F(ClientInfoTest, ClientValuesStayAndAMissingHostIsLogged) {
  testing::LogCapture log;
  int id = SignIn();
  SessionSetLocationId(id, "location-7");
  // An empty stored host means no Broker_URL can be built. The omission is logged with the session
  // id.
  SessionSetHost(id, "");
  Connect(id,
          "<get-desktop-connection><environment-information><Client_ID>own-id</Client_ID>"
          "<TZID>Europe/Paris</TZID><Windows_Timezone>UTC</Windows_Timezone>"
          "</environment-information></get-desktop-connection>");
  CORE::PropertyBag info = SentRequest().getBag("CLIENTINFO");
  // Client-supplied Client_ID and Windows_Timezone are kept, not overwritten by the location id or
  // the mapped zone.
  EXPECT_EQ(info.get("Client_ID"), "own-id");
  EXPECT_EQ(info.get("Windows_Timezone"), "UTC");
  EXPECT_FALSE(info.contains("Broker_URL"));
  EXPECT_TRUE(log.Contains(
      "UpdateClientEnvInfoBag: Unexpectedly unable to retrieve the hostname used by the Arvenna "
      "client when connecting in to sessionId=" +
      std::to_string(id) + "."));
}

// Builds a ListSessions reply with one SESSION bag per field list and one LISTENERS entry per
// listener string.
CORE::PropertyBag ListReply(
    const std::vector<std::vector<std::pair<std::string, std::string>>>& sessions,
    const std::vector<std::string>& listeners = {}) {
  CORE::PropertyBag reply;
  reply.add("ERROR-CODE", "AGENT_ERR_OK");
  for (const auto& fields : sessions) {
    CORE::PropertyBag session;
    for (const auto& [name, value] : fields) session.add(name, value);
    reply.addBag("SESSION", session);
  }
  for (const std::string& listener : listeners) {
    CORE::PropertyBag entry;
    entry.add("LISTENER", listener);
    reply.addBag("LISTENERS", entry);
  }
  return reply;
}

TEST_F(DesktopConnectionTest, SuccessAnswer) {
  // The listener "CDR:9427" becomes an additional listener, using the machine's adapter address
  // and port 9427.
  FakeAgent::SetListSessionsReply(ListReply({}, {"CDR:9427"}));
  CORE::PropertyBag grant = GrantReply("RDP", "3389");
  CORE::PropertyBag offered;
  offered.add("SHA-1", "AAAA");
  offered.add("SHA-256", "BBBB");
  // The agent offers thumbprints for both algorithms the client lists. The answer below carries
  // the SHA-256 one, "BBBB".
  grant.addBag("FRAMEWORKALGORITHMSUPPORTED", offered);
  FakeAgent::SetStartSessionReply(grant);
  int id = SignIn();
  SessionSetUserName(id, "alice & co");

  std::string answer =
      Connect(id,
              "<get-desktop-connection><protocol><name>RDP</name></protocol>"
              "<framework-channel-certificate-thumbprint-algorithms><algorithm>SHA-1</algorithm>"
              "<algorithm>SHA-256</algorithm></framework-channel-certificate-thumbprint-algorithms>"
              "</get-desktop-connection>",
              "agent01.example.test:8443");
  // The grant names no HOST, so the address is the adapter's 192.0.2.10. The password element
  // carries the grant's TICKET, and the user name is XML-escaped.
  EXPECT_EQ(answer,
            "<desktop-connection><result>ok</result>"
            "<id>CN=desktop1,OU=Applications,DC=vdi,DC=dakmere,DC=int</id>"
            "<enable-usb>true</enable-usb><enable-mmr>false</enable-mmr>"
            "<user-name>alice &amp; co</user-name><domain-name>EXAMPLE</domain-name>"
            "<password>ticket-1</password>"
            "<protocol>RDP</protocol><address>192.0.2.10</address><port>3389</port>"
            "<protocol-settings><token>token-1</token></protocol-settings>"
            "<additional-listeners><additional-listener name=\"CDR\">192.0.2.10:9427"
            "</additional-listener></additional-listeners>"
            "<framework-channel-ticket>channel-ticket-1</framework-channel-ticket>"
            "<framework-channel-certificate-thumbprint>BBBB"
            "</framework-channel-certificate-thumbprint>"
            "<framework-channel-certificate-thumbprint-algorithm>SHA-256"
            "</framework-channel-certificate-thumbprint-algorithm>"
            "</desktop-connection>");
  // A successful start records the launch type and protocol on the client session.
  EXPECT_EQ(SessionGetLaunchType(id), "DESKTOP");
  EXPECT_EQ(SessionGetLaunchProtocol(id), "RDP");
}

TEST_F(DesktopConnectionTest, FailedSessionListAfterAStartEndsTheAnswerAtTheTicket) {
  // The second argument makes the post-start ListSessions fail. The answer then stops after the
  // ticket, with no protocol, address or listeners.
  FakeAgent::SetListSessionsReply(ListReply({}, {"CDR:9427"}), true);
  std::string answer = Connect(SignIn());
  EXPECT_NE(answer.find("<password>ticket-1</password></desktop-connection>"), std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("<protocol>"), std::string::npos);
}

TEST_F(DesktopConnectionTest, DisconnectsTheUsersConnectedDesktopBeforeStarting) {
  // Only session 4 is disconnected. Session 2 is already disconnected, 3 has another SID, and 5
  // (same user, connected, no CONNECTIONID) is left alone. The messages run: list, disconnect,
  // start, list again.
  FakeAgent::SetListSessionsReply(ListReply({
      {{"SESSIONID", "2"},
       {"STATE", "Disconnected"},
       {"USERSID", kUserSid},
       {"SESSIONTYPE", "DESKTOP"}},
      {{"SESSIONID", "3"},
       {"STATE", "Connected"},
       {"USERSID", "S-1-5-21-9"},
       {"SESSIONTYPE", "DESKTOP"}},
      {{"SESSIONID", "4"},
       {"STATE", "Connected"},
       {"USERSID", kUserSid},
       {"SESSIONTYPE", "DESKTOP"},
       {"CONNECTIONID", "another-client"}},
      {{"SESSIONID", "5"},
       {"STATE", "Connected"},
       {"USERSID", kUserSid},
       {"SESSIONTYPE", "DESKTOP"}},
  }));
  Connect(SignIn());
  EXPECT_EQ(FakeAgent::Messages(),
            (Names{"ListSessions", "DisconnectSession 4", "StartSession", "ListSessions"}));
}

// One refusal. `handled` false makes the agent not handle StartSession, `list_reply` answers the
// ListSessions that follows a refusal, `requested` is the protocol name sent, and `answer` is the
// exact error text.
struct RefusalCase {
  const char* name;
  CORE::PropertyBag start_reply;
  bool handled;          // false: the agent does not handle "StartSession"
  bool framework_error;  // the reply carries a framework error
  CORE::PropertyBag list_reply;
  std::string requested;
  std::string answer;
};

// A StartSession reply made of `fields`. When `protocol_error` is given, a PROTOCOL bag naming
// PCOIP with that error code is added.
CORE::PropertyBag Refusal(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& protocol_error = "") {
  CORE::PropertyBag reply;
  for (const auto& [name, value] : fields) reply.add(name, value);
  if (!protocol_error.empty()) {
    CORE::PropertyBag protocol;
    protocol.add("NAME", "PCOIP");
    protocol.add("ERROR-CODE", protocol_error);
    reply.addBag("PROTOCOL", protocol);
  }
  return reply;
}

// A ListSessions reply with one disconnected session held by OTHER\bob over BRISQ, plus the
// machine's MAXSESSIONS.
CORE::PropertyBag MaxSessions(int max) {
  CORE::PropertyBag reply = ListReply({{{"SESSIONID", "2"},
                                        {"STATE", "Disconnected"},
                                        {"USERSID", "S-1-5-21-9"},
                                        {"DOMAINNAME", "OTHER"},
                                        {"USERNAME", "bob"},
                                        {"PROTOCOL", "BRISQ"}}});
  reply.addInt("MAXSESSIONS", max);
  return reply;
}

// Expected error answer: a fixed DESKTOP_LAUNCH_ERROR code, the message, the user message, then
// any agent-response element.
std::string Failure(const std::string& message, const std::string& user_message,
                    const std::string& agent_response) {
  return "<desktop-connection><result>error</result><error-code>DESKTOP_LAUNCH_ERROR"
         "</error-code><error-message>" +
         message + "</error-message><user-message>" + user_message + "</user-message>" +
         agent_response + "</desktop-connection>";
}

TEST_F(DesktopConnectionTest, AgentRefusals) {
  // A holder entry with only a SESSIONID. The domain, user and protocol each appear as an escaped
  // "<unknown>".
  CORE::PropertyBag unnamed_holder = ListReply({{{"SESSIONID", "2"}}});
  const RefusalCase cases[] = {
      {"plain agent error",
       Refusal({{"ERROR-CODE", "AGENT_ERR_FAILURE"}}),
       true,
       false,
       {},
       "RDP",
       Failure("AGENT_ERR_FAILURE", "Unknown error",
               "<agent-response><error-code>AGENT_ERR_FAILURE</error-code></agent-response>")},
      {"protocol failure names the requested protocol",
       Refusal({{"ERROR-CODE", "AGENT_ERR_PROTOCOL_FAILURE"}}, "PROTOCOL_NOT_AVAILABLE"),
       true,
       false,
       {},
       "PCOIP",
       Failure("AGENT_ERR_PROTOCOL_FAILURE", "Unknown error",
               "<agent-response><error-code>AGENT_ERR_PROTOCOL_FAILURE</error-code><protocol>"
               "<name>PCOIP</name><error-code>PROTOCOL_NOT_AVAILABLE</error-code></protocol>"
               "</agent-response>")},
      {"family mismatch names the session's protocol",
       Refusal({{"ERROR-CODE", "AGENT_ERR_PROTOCOL_FAMILY_MISMATCH"},
                {"INCOMPATIBLEPROTOCOL", "BRISQ"}}),
       true,
       false,
       {},
       "RDP",
       Failure("AGENT_ERR_PROTOCOL_FAMILY_MISMATCH", "Unknown error",
               "<agent-response><error-code>AGENT_ERR_PROTOCOL_FAMILY_MISMATCH</error-code>"
               "<protocol><name>BRISQ</name><error-code></error-code></protocol>"
               "</agent-response>")},
      {"full single-session machine names who holds the desktop",
       Refusal({{"ERROR-CODE", "AGENT_ERR_MAXSESSIONS"}}), true, false, MaxSessions(1), "RDP",
       Failure("AGENT_ERR_MAXSESSIONS",
               "Unable to connect. Desktop is in use by &quot;OTHER\\bob&quot; (direct BRISQ "
               "session)",
               "<agent-response><error-code>AGENT_ERR_MAXSESSIONS</error-code></agent-response>")},
      {"holder without names", Refusal({{"ERROR-CODE", "AGENT_ERR_MAXSESSIONS"}}), true, false,
       unnamed_holder, "RDP",
       Failure("AGENT_ERR_MAXSESSIONS",
               "Unable to connect. Desktop is in use by &quot;&lt;unknown&gt;\\&lt;unknown&gt;"
               "&quot; (direct &lt;unknown&gt; session)",
               "<agent-response><error-code>AGENT_ERR_MAXSESSIONS</error-code></agent-response>")},
      {"full multi-session machine", Refusal({{"ERROR-CODE", "AGENT_ERR_MAXSESSIONS"}}), true,
       false, MaxSessions(2), "RDP",
       Failure("AGENT_ERR_MAXSESSIONS", "Unable to connect. Maximum sessions reached",
               "<agent-response><error-code>AGENT_ERR_MAXSESSIONS</error-code></agent-response>")},
      {"message not handled",
       Refusal({}),
       false,
       false,
       {},
       "RDP",
       Failure("Unknown error", "Unknown error", "")},
      {"handled without a code but with a framework error",
       Refusal({{"ERROR-CODE", ""}}),
       true,
       true,
       {},
       "RDP",
       Failure("Unknown error", "Unknown error", "")},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent::Clear();
    CORE::PropertyBag reply = c.start_reply;
    // Attaches a framework-level error to the reply, separate from its ERROR-CODE entry.
    if (c.framework_error) reply.setError(1, "agent failure");
    FakeAgent::SetStartSessionReply(reply, c.handled);
    FakeAgent::SetListSessionsReply(c.list_reply);
    int id = SignIn();
    // A known launch protocol is set first so the check can show a refusal leaves it unchanged.
    // The launch type is still set to DESKTOP.
    SessionSetLaunchProtocol(id, "before");
    EXPECT_EQ(Connect(id, "<get-desktop-connection><protocol><name>" + c.requested +
                              "</name></protocol></get-desktop-connection>"),
              c.answer);
    EXPECT_EQ(SessionGetLaunchProtocol(id), "before");
    EXPECT_EQ(SessionGetLaunchType(id), "DESKTOP");
  }
}

TEST_F(DesktopConnectionTest, TracedBagsNeverShowThePasswordOrPin) {
  testing::LogCapture log;
  SetTraceBrokerXml(true);
  int with_password = SignIn();
  Connect(with_password);
  int with_pin = SignIn();
  SessionSetSmartCardPinEncrypted(with_pin, protectCredential(kPin));
  Connect(with_pin);

  std::string text = log.Text();
  // With XML tracing on, both the request and response bags are logged for each of the two
  // connections.
  EXPECT_EQ(log.Count("StartSession request bag:"), 2u);
  EXPECT_EQ(log.Count("StartSession response bag:"), 2u);
  EXPECT_TRUE(log.Contains("PASSWORD = \"REDACTED\""));
  EXPECT_TRUE(log.Contains("SMARTCARDPIN = \"REDACTED\""));
  EXPECT_TRUE(log.Contains("USERNAME = \"alice\""));
  // Neither the plaintext password nor the PIN appears anywhere in the captured log. Only the
  // REDACTED marker is written in their place.
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find(kPin), std::string::npos);
}

TEST_F(DesktopConnectionTest, BagsAreNotLoggedWithoutXmlTracing) {
  testing::LogCapture log;
  Connect(SignIn());
  // Without tracing, only the processing and protocol lines are logged, and no bag contents.
  EXPECT_TRUE(log.Contains("Processing get-desktop-connection"));
  EXPECT_TRUE(log.Contains("Protocol in get-desktop-connection = RDP"));
  EXPECT_FALSE(log.Contains("StartSession request bag:"));
  EXPECT_EQ(log.Text().find(kPassword), std::string::npos);
}

// Through the dispatcher, which reads `skipDisconnectSession` and gates the request.
TEST_F(DesktopConnectionTest, DispatchedWithAndWithoutTakingTheDesktopOver) {
  // A session that is Active for this user, which the handler disconnects unless
  // skipDisconnectSession is set.
  FakeAgent::SetListSessionsReply(ListReply({{{"SESSIONID", "4"},
                                              {"STATE", "Active"},
                                              {"USERSID", kUserSid},
                                              {"SESSIONTYPE", "DESKTOP"}}}));
  CORE::corestring cookie;
  SignIn(&cookie);
  // Wraps kRequestRdp in a broker envelope and sends it through ProcessClientRequest under the
  // given cookie, returning the reply text.
  auto post = [&](const CORE::corestring& with_cookie) {
    ClientRequest request;
    request.text =
        std::string("<?xml version=\"1.0\"?><broker version=\"15.0\">") + kRequestRdp + "</broker>";
    request.session_cookie = with_cookie;
    request.host = "agent01.example.test";
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return std::string(reply.text);
  };

  // With skipDisconnectSession true there is no ListSessions or disconnect before the start. Only
  // the post-start ListSessions remains.
  SetSetting("skipDisconnectSession", "true");
  EXPECT_NE(post(cookie).find("<desktop-connection><result>ok</result>"), std::string::npos);
  EXPECT_EQ(FakeAgent::Messages(), (Names{"StartSession", "ListSessions"}));

  FakeAgent::Clear();
  FakeAgent::SetStartSessionReply(GrantReply("RDP", "3389"));
  FakeAgent::SetListSessionsReply(ListReply({{{"SESSIONID", "4"},
                                              {"STATE", "Active"},
                                              {"USERSID", kUserSid},
                                              {"SESSIONTYPE", "DESKTOP"}}}));
  // With the setting false, the user's Active session 4 is disconnected before the start.
  SetSetting("skipDisconnectSession", "false");
  post(cookie);
  EXPECT_EQ(FakeAgent::Messages(),
            (Names{"ListSessions", "DisconnectSession 4", "StartSession", "ListSessions"}));

  FakeAgent::Clear();
  CORE::corestring unsigned_cookie;
  // A freshly allocated cookie that never signed in is answered NOT_AUTHENTICATED by the
  // dispatcher, and no StartSession reaches the agent.
  SessionAllocate(&unsigned_cookie);
  EXPECT_NE(post(unsigned_cookie)
                .find("<desktop-connection><result>error</result>"
                      "<error-code>NOT_AUTHENTICATED</error-code>"),
            std::string::npos);
  EXPECT_TRUE(FakeAgent::StartSessionRequests().empty());
}

}  // namespace
}  // namespace xmlapi
