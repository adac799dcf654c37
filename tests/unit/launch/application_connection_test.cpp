/*
 * Tests the two application request handlers, one for a launch by application id and one for a
 * reconnect to the user's application session. They run against a fake agent, called directly
 * through Run and also through the dispatcher. The fixture marks the machine as a session host,
 * publishes one application in the registry, preloads the agent's StartSession, ListSessions and
 * StartProcess answers, and keeps the application's id. Tests sign in a client session, replace
 * the agent's session list where needed, and check the answer XML, the bags the agent received,
 * the session's stored launch type and protocol, and the log. The cases show that StartProcess
 * replaces StartSession only when the listed application session of this user is connected under
 * this client's cookie.
 */
#include "xmlapi/launch/application_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine_facts.h"
#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/connection_test_env.h"
#include "xmlapi/launch/application_ids.h"
#include "xmlapi/launch/application_session_connection.h"
#include "xmlapi/launch/entitlement.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi {
namespace {

using testing::ConnectionTest;
using testing::FakeAgent;
using testing::GrantReply;
using testing::kPassword;
using testing::kUserSid;
using testing::NamesOf;
using Names = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Smart card PIN for the credential and log tests; the log must never contain it.
constexpr const char* kPin = "246810";
// Registry subkey of the published application; GetApplicationDn turns it into the id the requests
// carry.
constexpr const char* kAppKey = "AppConnCalc";
// Ends in a backslash, so kApplications + kAppKey is the application's full key.
const std::string kApplications =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
    "Applications\\";

// The answer's connection details for GrantReply("PCOIP", "4172") and a session list without
// listeners, as the desktop connection builds them.
constexpr const char* kPcoipDetails =
    "<protocol>PCOIP</protocol><address>192.0.2.10</address><port>4172</port>"
    "<protocol-settings><token>token-1</token></protocol-settings>"
    "<additional-listeners></additional-listeners>"
    "<framework-channel-ticket>channel-ticket-1</framework-channel-ticket>"
    "<framework-channel-certificate-thumbprint></framework-channel-certificate-thumbprint>"
    "<framework-channel-certificate-thumbprint-algorithm>"
    "</framework-channel-certificate-thumbprint-algorithm>";
// The sign-in part of a successful answer, following kPcoipDetails; its password element carries
// "ticket-1", not kPassword.
constexpr const char* kSignInDetails =
    "<user-name>alice</user-name><domain-name>EXAMPLE</domain-name><password>ticket-1</password>"
    "<enable-usb>true</enable-usb><enable-mmr>false</enable-mmr>";

// Pairs are added in the order written, so a bag built from Fields keeps that order.
CORE::PropertyBag SessionEntry(const Fields& fields) {
  CORE::PropertyBag session;
  for (const auto& [name, value] : fields) session.add(name, value);
  return session;
}

// A valid "ListSessions" reply holding `sessions`.
CORE::PropertyBag Sessions(const std::vector<Fields>& sessions) {
  CORE::PropertyBag reply;
  // An empty sessions list still gives a valid reply, just with no SESSION bags; this is how "no
  // existing session" is expressed.
  reply.add("ERROR-CODE", "AGENT_ERR_OK");
  for (const Fields& fields : sessions) reply.addBag("SESSION", SessionEntry(fields));
  return reply;
}

class ApplicationConnectionTest : public ConnectionTest {
 protected:
  void SetUp() override {
    // The base setup runs first. The machine fact is written before the reset of the session-host
    // state, and the reset is repeated in TearDown, so no test inherits that state from another.
    ConnectionTest::SetUp();
    Write(platform::kMachineFactsKey, "RemoteDesktopSessionHost", "true");
    ResetRemoteDesktopSessionHostForTest();
    // Defaults: a granted PCOIP session, an empty session list so that launches start a new
    // session, and a StartProcess responder that reports itself handled.
    FakeAgent::SetStartSessionReply(GrantReply("PCOIP", "4172"));
    FakeAgent::SetListSessionsReply(Sessions({}));
    FakeAgent::SetResponder("StartProcess",
                            [](const CORE::PropertyBag&, CORE::PropertyBag&) { return true; });
    // ShowInTSWA must be 1 for the application to be offered; 0 makes the launch refused as not
    // entitled.
    Publish({{"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
    // Read after publishing, because the id is derived from the published key.
    app_id_ = GetApplicationDn(kAppKey);
  }
  void TearDown() override {
    ResetRemoteDesktopSessionHostForTest();
    ConnectionTest::TearDown();
  }

  static void Write(const std::string& key, const std::string& name, const std::string& value) {
    // ASSERT in a void helper only returns from the helper; the calling test carries on.
    ASSERT_EQ(platform::Registry().SetValue(key, name, platform::RegValue::Sz(name, value)), 0u);
  }
  static void Publish(const Fields& values) {
    // Values are added to or overwrite the one application key and never clear it;
    // ApplicationDescriptions deletes the key itself.
    for (const auto& [name, value] : values) Write(kApplications + kAppKey, name, value);
  }

  // A signed-in client session whose token groups hold the user, as entitlement reads them.
  static int SignInEntitled(CORE::corestring* cookie = nullptr) {
    // SignIn alone leaves no token groups, and OnlyEntitledApplicationsAreLaunched shows such a
    // session being refused.
    int id = SignIn(cookie);
    auto token = std::make_shared<platform::Token>();
    token->user_sid = kUserSid;
    SessionSetTokenGroups(id, token);
    return id;
  }

  // Builds the request bag from the element and passes the element text too, with a fixed host.
  // The new cookie, redirect and close outputs are discarded; only the answer text is returned.
  static std::string Run(RequestHandler handler, int session_id, const std::string& element) {
    CORE::PropertyBag request = testing::RequestBagOf(element);
    CORE::corestring response;
    CORE::corestring host = "agent01.example.test";
    CORE::corestring new_cookie;
    CORE::corestring redirect;
    bool close_connection = false;
    RequestContext context{request, response,   session_id, host,
                           element, new_cookie, redirect,   close_connection};
    handler(context);
    return response;
  }

  // inner goes after the application-id, for example a protocol, environment information, params
  // or maximized.
  std::string Launch(int session_id, const std::string& inner = "") {
    return Run(ProcessClientGetApplicationConnectionRequest, session_id,
               "<get-application-connection><application-id>" + app_id_ + "</application-id>" +
                   inner + "</get-application-connection>");
  }
  // Always asks for application session 7, the id AppSession uses.
  static std::string Reconnect(int session_id, const std::string& inner = "") {
    return Run(ProcessClientGetApplicationSessionConnectionRequest, session_id,
               "<get-application-session-connection><application-session-id>7"
               "</application-session-id>" +
                   inner + "</get-application-session-connection>");
  }

  // The one "StartSession" request the agent received.
  static CORE::PropertyBag SentStart() {
    std::vector<CORE::PropertyBag> requests = FakeAgent::StartSessionRequests();
    // EXPECT rather than ASSERT: with no request, a failure is recorded and an empty bag returned,
    // so the caller's checks still run.
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? CORE::PropertyBag() : requests.back();
  }

  std::string app_id_;
};

// The user's application session, connected or disconnected, through `connection`.
Fields AppSession(const std::string& state, const std::string& connection) {
  // Session 7 of kUserSid, typed APPLICATION; state and connection decide whether this client
  // shows it.
  return {{"SESSIONID", "7"},
          {"STATE", state},
          {"USERSID", kUserSid},
          {"SESSIONTYPE", "APPLICATION"},
          {"CONNECTIONID", connection}};
}

TEST_F(ApplicationConnectionTest, NewSessionAnswerAndStartSessionBag) {
  CORE::corestring cookie;
  int id = SignInEntitled(&cookie);
  platform::AdvanceClock(100);
  const std::string answer = Launch(
      id, "<environment-information><Client_ID>client-1</Client_ID></environment-information>");
  EXPECT_EQ(answer, "<application-connection><result>ok</result><id>" + app_id_ +
                        "</id><new-connection-needed>true</new-connection-needed>" + kPcoipDetails +
                        kSignInDetails + "</application-connection>");
  EXPECT_EQ(SessionGetLaunchType(id), "APPLICATION");
  EXPECT_EQ(SessionGetLaunchProtocol(id), "PCOIP");

  CORE::PropertyBag sent = SentStart();
  // Names are compared in order. CLIENTINFO carries the environment-information values plus
  // Launch_SessionType.
  EXPECT_EQ(NamesOf(sent),
            (Names{"CONNECTIONID", "USERDN", "BROKERUSERSID", "USERNAME", "PASSWORD", "DOMAINNAME",
                   "PROTOCOL", "POLICIES", "SENDERRORCODE", "COLLABORATIONENABLED",
                   "HTMLACCESSENABLED", "SESSIONTTL", "CLIENTINFO", "SESSIONTYPE", "APPLICATION"}));
  // The cookie becomes CONNECTIONID, the same field ListSessions reports back, which is how a
  // later launch recognizes the session this client shows.
  EXPECT_EQ(sent.get("CONNECTIONID"), cookie);
  EXPECT_EQ(sent.getBag("PROTOCOL").get("NAME"), "PCOIP") << "the default protocol";
  EXPECT_EQ(sent.get("SESSIONTYPE"), "APPLICATION");
  EXPECT_EQ(NamesOf(sent.getBag("APPLICATION")), (Names{"APPEXECUTABLE", "APPMAXIMIZED"}));
  CORE::PropertyBag client = sent.getBag("CLIENTINFO");
  EXPECT_EQ(client.get("Client_ID"), "client-1");
  EXPECT_EQ(client.get("Launch_SessionType"), "APPLICATION");
  EXPECT_FALSE(client.contains("Launch_ID"));
  // The session list is always asked first, before a session is started.
  EXPECT_EQ(FakeAgent::Messages(), (Names{"ListSessions", "StartSession"}));
}

TEST_F(ApplicationConnectionTest, PcoipPoliciesCarryTheExternalAddress) {
  SetSetting("ExternalIPAddress", "203.0.113.5");
  Launch(SignInEntitled());
  // The external address goes only into PCOIP policies; the second half asks for RDP and checks
  // that it is absent.
  EXPECT_EQ(SentStart().getBag("POLICIES").get("pcoipExternalUdpAddress"), "203.0.113.5");

  // Clear drops both the recorded requests and the preset replies, so the replies are set again.
  FakeAgent::Clear();
  FakeAgent::SetStartSessionReply(GrantReply("RDP", "3389"));
  FakeAgent::SetListSessionsReply(Sessions({}));
  Launch(SignInEntitled(), "<protocol><name>RDP</name></protocol>");
  EXPECT_FALSE(SentStart().getBag("POLICIES").contains("pcoipExternalUdpAddress"));
}

// names are the APPLICATION bag's names in order; file_paths are the APPCUSTOMIZEDPARAMS values;
// arguments and maximized are the expected values, empty when absent.
struct DescriptionCase {
  const char* name;
  Fields settings;  // values of the plug-in's key
  Fields app;       // further values of the published application
  std::string inner;
  Names names;
  std::vector<std::string> file_paths;
  std::string arguments;
  std::string maximized;
};

TEST_F(ApplicationConnectionTest, ApplicationDescriptions) {
  // Used by the expanded command line, where "/open %XMLAPI_TEST_DATA%\x" becomes "/open
  // D:\Data\x", while the Path's %ProgramFiles% must arrive unexpanded.
  setenv("XMLAPI_TEST_DATA", "D:\\Data", 1);
  // Two FILE-PATH values, one escaped as &amp; that must arrive as "&", plus an unrelated param
  // that must be dropped.
  const std::string two_files =
      "<params><param><name>FILE-PATH</name><values><value>C:\\a.txt</value>"
      "<value>C:\\b &amp; c.txt</value></values></param><param><name>other</name><values>"
      "<value>x</value></values></param></params>";
  // File paths count only when fileAppLaunchEnabled is true, and then APPCUSTOMIZEDPARAMS appears
  // even when empty. CommandLineSetting 1 leaves RequiredCommandLine out, 2 sends it expanded as
  // APPARGUMENTS. maximized defaults to "true".
  const DescriptionCase cases[] = {
      {"file paths ignored while opening files is off",
       {},
       {},
       two_files,
       Names{"APPEXECUTABLE", "APPMAXIMIZED"},
       {},
       "",
       "true"},
      {"no file path while opening files is on",
       {{"fileAppLaunchEnabled", "true"}},
       {},
       "",
       Names{"APPEXECUTABLE", "APPCUSTOMIZEDPARAMS", "APPMAXIMIZED"},
       {},
       "",
       "true"},
      {"file paths while opening files is on",
       {{"fileAppLaunchEnabled", "true"}},
       {},
       two_files,
       Names{"APPEXECUTABLE", "APPCUSTOMIZEDPARAMS", "APPMAXIMIZED"},
       {"C:\\a.txt", "C:\\b & c.txt"},
       "",
       "true"},
      {"optional command line",
       {},
       {{"CommandLineSetting", "1"}, {"RequiredCommandLine", "/x"}},
       "<maximized>false</maximized>",
       Names{"APPEXECUTABLE", "APPMAXIMIZED"},
       {},
       "",
       "false"},
      {"required command line, expanded",
       {},
       {{"CommandLineSetting", "2"}, {"RequiredCommandLine", "/open %XMLAPI_TEST_DATA%\\x"}},
       "",
       Names{"APPEXECUTABLE", "APPARGUMENTS", "APPMAXIMIZED"},
       {},
       "/open D:\\Data\\x",
       "true"},
  };
  for (const DescriptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both keys are deleted so one case's application values and settings never reach the next.
    platform::Registry().DeleteKey(kApplications + kAppKey);
    platform::Registry().DeleteKey(kXmlApiKey);
    Publish({{"Path", "%ProgramFiles%\\calc.exe"}, {"ShowInTSWA", "1"}});
    Publish(c.app);
    for (const auto& [name, value] : c.settings) SetSetting(name, value);
    // Once in a new session, once into the session this client shows.
    for (bool connected : {false, true}) {
      FakeAgent::Clear();
      FakeAgent::SetStartSessionReply(GrantReply("PCOIP", "4172"));
      FakeAgent::SetResponder("StartProcess",
                              [](const CORE::PropertyBag&, CORE::PropertyBag&) { return true; });
      CORE::corestring cookie;
      int id = SignInEntitled(&cookie);
      // Set after signing in, because the listed session must carry the new cookie.
      FakeAgent::SetListSessionsReply(
          Sessions(connected ? std::vector<Fields>{AppSession("Connected", cookie)}
                             : std::vector<Fields>{}));
      Launch(id, c.inner);
      CORE::PropertyBag description =
          connected ? FakeAgent::RequestsOf("StartProcess").at(0).getBag("APPLICATION")
                    : SentStart().getBag("APPLICATION");
      EXPECT_EQ(NamesOf(description), c.names);
      EXPECT_EQ(description.get("APPEXECUTABLE"), "%ProgramFiles%\\calc.exe");
      std::vector<std::string> files;
      CORE::PropertyBag params = description.getBag("APPCUSTOMIZEDPARAMS");
      for (size_t i = 0; i < params.size(); ++i) {
        // Each entry is named in lower case, though the request wrote FILE-PATH.
        EXPECT_EQ(params.getName(i), "file-path");
        files.push_back(params.get(i));
      }
      EXPECT_EQ(files, c.file_paths);
      EXPECT_EQ(description.get("APPARGUMENTS"), c.arguments);
      EXPECT_EQ(description.get("APPMAXIMIZED"), c.maximized);
    }
  }
  // EXPECT failures do not return early, so this always runs and later tests see no variable.
  unsetenv("XMLAPI_TEST_DATA");
}

TEST_F(ApplicationConnectionTest, OnlyEntitledApplicationsAreLaunched) {
  // One and the same answer for an unknown id, a missing id, a session without the user's groups
  // and a withdrawn application.
  const std::string not_entitled =
      "<application-connection><result>error</result><error-code>NOT_ENTITLED</error-code>"
      "<error-message>Failed to launch application</error-message><user-message>Failed to "
      "launch application - not entitled</user-message></application-connection>";
  int id = SignInEntitled();
  EXPECT_EQ(Run(ProcessClientGetApplicationConnectionRequest, id,
                "<get-application-connection><application-id>cn=0123,OU=Applications,DC=vdi,"
                "DC=dakmere,DC=int</application-id></get-application-connection>"),
            not_entitled)
      << "an identifier no list handed out";
  EXPECT_EQ(Run(ProcessClientGetApplicationConnectionRequest, id, "<get-application-connection/>"),
            not_entitled);
  // A descriptor granting the user access; the launch is no longer refused.
  Publish({{"SecurityDescriptor", std::string("D:(A;;GA;;;") + kUserSid + ")"}});
  EXPECT_NE(Launch(id), not_entitled);
  // Clearing here leaves the agent's record to the refused launches, none of which may reach it.
  FakeAgent::Clear();
  EXPECT_EQ(Launch(SignIn()), not_entitled) << "a session without the user's groups";
  Publish({{"ShowInTSWA", "0"}});
  EXPECT_EQ(Launch(id), not_entitled) << "an application no longer offered";
  EXPECT_TRUE(FakeAgent::Messages().empty());
}

TEST_F(ApplicationConnectionTest, UnavailableSessionListStopsBothRequests) {
  // Two agent states: the fake removed, and a ListSessions reply set with a second argument of
  // true. Both must stop the launch and the reconnect before any StartSession.
  for (bool not_handled : {false, true}) {
    FakeAgent::Clear();
    if (not_handled) {
      FakeAgent::Remove();
    } else {
      FakeAgent::SetListSessionsReply(Sessions({AppSession("Connected", "other")}), true);
    }
    int id = SignInEntitled();
    EXPECT_EQ(Launch(id),
              "<application-connection><result>error</result><error-code>"
              "APPLICATION_LAUNCH_ERROR</error-code><error-message>Failed to get session "
              "information</error-message></application-connection>");
    EXPECT_EQ(Reconnect(id),
              "<application-session-connection><result>error</result><error-code>"
              "APPLICATION_SESSION_CONNECT_ERROR</error-code><error-message>Failed to get session "
              "information</error-message></application-session-connection>");
    // The removed fake is installed again before its recorded requests are read.
    if (not_handled) FakeAgent::Install();
    EXPECT_TRUE(FakeAgent::StartSessionRequests().empty());
  }
}

TEST_F(ApplicationConnectionTest, LaunchIntoTheSessionThisClientShows) {
  CORE::corestring cookie;
  int id = SignInEntitled(&cookie);
  // The state is written in lower case and still matches.
  FakeAgent::SetListSessionsReply(Sessions({AppSession("connected", cookie)}));
  EXPECT_EQ(Launch(id), "<application-connection><result>ok</result><id>" + app_id_ +
                            "</id><new-connection-needed>false</new-connection-needed>"
                            "</application-connection>");
  // No StartSession is sent, and the answer carries neither an id's connection details nor sign-in
  // details.
  EXPECT_EQ(FakeAgent::Messages(), (Names{"ListSessions", "StartProcess"}));
  CORE::PropertyBag sent = FakeAgent::RequestsOf("StartProcess").at(0);
  EXPECT_EQ(NamesOf(sent), (Names{"SESSIONID", "USERDN", "APPLICATION"}));
  EXPECT_EQ(sent.get("SESSIONID"), "7");
  // USERDN is built from the user's SID as a foreign security principal.
  EXPECT_EQ(sent.get("USERDN"), std::string("CN=") + kUserSid +
                                    ",CN=ForeignSecurityPrincipals,DC=vdi,DC=dakmere,DC=int");

  // A StartProcess the agent reports as not handled gives the "unable to start process" answer.
  FakeAgent::SetResponder("StartProcess",
                          [](const CORE::PropertyBag&, CORE::PropertyBag&) { return false; });
  EXPECT_EQ(Launch(id),
            "<application-connection><result>error</result><error-code>APPLICATION_LAUNCH_ERROR"
            "</error-code><error-message>Failed to launch application</error-message>"
            "<user-message>Failed to launch application - unable to start process</user-message>"
            "</application-connection>");
  // A handled reply carrying an error ends the same way.
  FakeAgent::SetResponder("StartProcess", [](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
    reply.setError(7022, "no such session");
    return true;
  });
  EXPECT_NE(Launch(id).find("unable to start process"), std::string::npos);
  EXPECT_TRUE(FakeAgent::StartSessionRequests().empty());
}

TEST_F(ApplicationConnectionTest, SessionsThisClientDoesNotShowLeadToStartSession) {
  CORE::corestring cookie;
  int id = SignInEntitled(&cookie);
  // Each case breaks one condition: another client's connection, a disconnected state, no
  // SESSIONTYPE, and a BROKERUSERSID other than the user's.
  const std::vector<Fields> cases[] = {
      {AppSession("Connected", "another-client")},
      {AppSession("Disconnected", cookie)},
      {{{"SESSIONID", "7"},
        {"STATE", "Connected"},
        {"USERSID", kUserSid},
        {"CONNECTIONID", cookie}}},  // a desktop: no type is no application
      {{{"SESSIONID", "7"},
        {"STATE", "Connected"},
        {"USERSID", kUserSid},
        {"BROKERUSERSID", "S-1-5-21-9"},
        {"SESSIONTYPE", "APPLICATION"},
        {"CONNECTIONID", cookie}}},
  };
  for (const std::vector<Fields>& sessions : cases) {
    FakeAgent::Clear();
    FakeAgent::SetStartSessionReply(GrantReply("PCOIP", "4172"));
    FakeAgent::SetListSessionsReply(Sessions(sessions));
    EXPECT_NE(Launch(id).find("<new-connection-needed>true"), std::string::npos);
    EXPECT_EQ(FakeAgent::Messages(), (Names{"ListSessions", "StartSession"}));
  }
}

// reply fields are set onto a granted reply; handled goes to the fake; framework_error adds an
// error to the reply; launch_tail follows launch_failure.
struct OutcomeCase {
  const char* name;
  Fields reply;
  bool handled;
  bool framework_error;
  std::string launch_tail;  // after the error element of get-application-connection
  bool launch_succeeds;
  bool reconnect_succeeds;
};

CORE::PropertyBag ReplyOf(const Fields& fields, bool framework_error) {
  // No fields yield an empty bag rather than a grant, which serves the case without a reply.
  CORE::PropertyBag reply = fields.empty() ? CORE::PropertyBag() : GrantReply("PCOIP", "4172");
  for (const auto& [name, value] : fields) reply.set(name, value);
  if (framework_error) reply.setError(1, "agent failure");
  return reply;
}

TEST_F(ApplicationConnectionTest, AgentOutcomesOfBothRequests) {
  const std::string launch_failure =
      "<application-connection><result>error</result><error-code>APPLICATION_LAUNCH_ERROR"
      "</error-code><error-message>Failed to launch application</error-message><user-message>"
      "Failed to launch application - unable to start session</user-message>";
  const std::string reconnect_failure =
      "<application-session-connection><result>error</result><error-code>"
      "APPLICATION_SESSION_CONNECT_ERROR</error-code><error-message>Failed to restart session"
      "</error-message></application-session-connection>";
  // Only "granted" succeeds. The agent's error codes surface in the launch answer as
  // agent-response, while the reconnect answers only with its generic failure.
  const OutcomeCase cases[] = {
      {"granted", {{"ERROR-CODE", ""}}, true, false, "", true, true},
      {"full machine",
       {{"ERROR-CODE", "AGENT_ERR_MAXSESSIONS"}},
       true,
       false,
       "<agent-response><error-code>AGENT_ERR_MAXSESSIONS</error-code></agent-response>",
       false,
       false},
      {"family mismatch",
       {{"ERROR-CODE", "AGENT_ERR_PROTOCOL_FAMILY_MISMATCH"}, {"INCOMPATIBLEPROTOCOL", "RDP"}},
       true,
       false,
       "<agent-response><error-code>AGENT_ERR_PROTOCOL_FAMILY_MISMATCH</error-code><protocol>"
       "<name>RDP</name><error-code></error-code></protocol></agent-response>",
       false,
       false},
      {"not handled", {{"ERROR-CODE", ""}}, false, false, "", false, false},
      {"not handled, without a reply", {}, false, false, "", false, false},
      {"framework error", {{"ERROR-CODE", ""}}, true, true, "", false, false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent::Clear();
    FakeAgent::SetStartSessionReply(ReplyOf(c.reply, c.framework_error), c.handled);
    // A disconnected session of another client: the launch starts a new session, and the reconnect
    // finds session 7 and restarts it.
    FakeAgent::SetListSessionsReply(Sessions({AppSession("Disconnected", "old-client")}));
    int id = SignInEntitled();
    // A marker value: a failed request must leave it in place, while a success overwrites it with
    // PCOIP.
    SessionSetLaunchProtocol(id, "before");

    const std::string launched = Launch(id);
    if (c.launch_succeeds) {
      EXPECT_EQ(launched, "<application-connection><result>ok</result><id>" + app_id_ +
                              "</id><new-connection-needed>true</new-connection-needed>" +
                              kPcoipDetails + kSignInDetails + "</application-connection>");
    } else {
      EXPECT_EQ(launched, launch_failure + c.launch_tail + "</application-connection>");
      EXPECT_EQ(SessionGetLaunchProtocol(id), "before");
    }
    // The launch type is stored even when the launch fails.
    EXPECT_EQ(SessionGetLaunchType(id), "APPLICATION");

    // Reset because a successful launch has already written PCOIP.
    SessionSetLaunchProtocol(id, "before");
    const std::string reconnected = Reconnect(id);
    if (c.reconnect_succeeds) {
      EXPECT_EQ(reconnected,
                std::string("<application-session-connection><result>ok</result><id>7</id>"
                            "<new-connection-needed>true</new-connection-needed>") +
                    kPcoipDetails + kSignInDetails + "</application-session-connection>");
      EXPECT_EQ(SessionGetLaunchProtocol(id), "PCOIP");
    } else {
      EXPECT_EQ(reconnected, reconnect_failure);
      EXPECT_EQ(SessionGetLaunchProtocol(id), "before");
    }
  }
}

TEST_F(ApplicationConnectionTest, ReconnectStartSessionBag) {
  CORE::corestring cookie;
  int id = SignInEntitled(&cookie);
  FakeAgent::SetListSessionsReply(Sessions({AppSession("Disconnected", "old-client")}));
  Reconnect(id, "<protocol><name>RDP</name></protocol>");
  CORE::PropertyBag sent = SentStart();
  // Unlike the launch's bag, this one has no SENDERRORCODE and no APPLICATION bag.
  EXPECT_EQ(NamesOf(sent), (Names{"CONNECTIONID", "USERDN", "BROKERUSERSID", "USERNAME", "PASSWORD",
                                  "DOMAINNAME", "PROTOCOL", "POLICIES", "COLLABORATIONENABLED",
                                  "HTMLACCESSENABLED", "SESSIONTTL", "CLIENTINFO", "SESSIONTYPE"}));
  EXPECT_EQ(sent.get("CONNECTIONID"), cookie);
  // The requested RDP is sent although the fake answers with PCOIP.
  EXPECT_EQ(sent.getBag("PROTOCOL").get("NAME"), "RDP");
  EXPECT_EQ(sent.getBag("CLIENTINFO").get("Launch_SessionType"), "APPLICATION");
  EXPECT_FALSE(sent.getBag("CLIENTINFO").contains("Launch_ID"));
  EXPECT_EQ(SessionGetLaunchType(id), "APPLICATION");
}

TEST_F(ApplicationConnectionTest, ReconnectFindsTheUsersApplicationSession) {
  CORE::corestring cookie;
  int id = SignInEntitled(&cookie);
  const std::string no_session =
      "<application-session-connection><result>error</result><error-code>"
      "APPLICATION_SESSION_CONNECT_ERROR</error-code><error-message>Failed to find existing "
      "session</error-message></application-session-connection>";
  // None qualifies: session 2 has no type, 3 belongs to another SID, and 4 is typed APP.
  FakeAgent::SetListSessionsReply(Sessions(
      {{{"SESSIONID", "2"}, {"STATE", "Connected"}, {"USERSID", kUserSid}},
       {{"SESSIONID", "3"},
        {"STATE", "Connected"},
        {"USERSID", "S-1-5-21-9"},
        {"SESSIONTYPE", "APPLICATION"}},
       {{"SESSIONID", "4"}, {"STATE", "Down"}, {"USERSID", kUserSid}, {"SESSIONTYPE", "APP"}}}));
  EXPECT_EQ(Reconnect(id), no_session);

  // The first of the user's sessions decides, even when a later one shows in this client.
  FakeAgent::SetListSessionsReply(
      Sessions({AppSession("Connected", cookie), AppSession("Disconnected", "x")}));
  // Shown in this client already: ok without an id or details, and no StartSession.
  EXPECT_EQ(Reconnect(id),
            "<application-session-connection><result>ok</result><new-connection-needed>false"
            "</new-connection-needed></application-session-connection>");
  FakeAgent::SetListSessionsReply(
      Sessions({AppSession("Disconnected", cookie), AppSession("Connected", cookie)}));
  EXPECT_NE(Reconnect(id).find("<new-connection-needed>true"), std::string::npos);
  // Of the three reconnects only the last started a session.
  EXPECT_EQ(FakeAgent::StartSessionRequests().size(), 1u);
}

TEST_F(ApplicationConnectionTest, ReconnectMayFirstDisconnectThisClientsApplicationSessions) {
  CORE::corestring cookie;
  int id = SignInEntitled(&cookie);
  FakeAgent::SetListSessionsReply(Sessions({AppSession("Connected", cookie),
                                            {{"SESSIONID", "8"},
                                             {"STATE", "Connected"},
                                             {"USERSID", kUserSid},
                                             {"SESSIONTYPE", "APPLICATION"},
                                             {"CONNECTIONID", cookie}},
                                            {{"SESSIONID", "9"},
                                             {"STATE", "Connected"},
                                             {"USERSID", kUserSid},
                                             {"SESSIONTYPE", "APPLICATION"},
                                             {"CONNECTIONID", "another-client"}},
                                            {{"SESSIONID", "2"},
                                             {"STATE", "Connected"},
                                             {"USERSID", kUserSid},
                                             {"CONNECTIONID", cookie}}}));
  // Only with true are sessions disconnected: 7 and 8, which are typed APPLICATION under this
  // cookie. Session 9 has another client's connection and session 2 no type, so neither is
  // touched.
  Reconnect(id, "<disconnect-all-sessions>false</disconnect-all-sessions>");
  EXPECT_TRUE(FakeAgent::Disconnected().empty());
  Reconnect(id, "<disconnect-all-sessions>true</disconnect-all-sessions>");
  EXPECT_EQ(FakeAgent::Disconnected(), (Names{"7", "8"}));
}

// prepare runs after the common session setup; credentials are the names between USERNAME and
// PROTOCOL, in order.
struct CredentialCase {
  const char* name;
  const char* auth_method;
  std::function<void(int)> prepare;
  Names credentials;
  Fields values;
};

TEST_F(ApplicationConnectionTest, CredentialFormsOfBothRequests) {
  // An SSO lock drops the password, a smart card PIN replaces password and domain, and cloud
  // sign-in sends no credential at all.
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
      {"smart card",
       "windows-password",
       [](int id) { SessionSetSmartCardPinEncrypted(id, protectCredential(kPin)); },
       {"SMARTCARDPIN", "SMARTCARDDOMAIN"},
       {{"SMARTCARDPIN", kPin}, {"SMARTCARDDOMAIN", "EXAMPLE"}}},
      {"cloud sign-in",
       "entramivo",
       [](int id) { SessionSetCloudSignInNonce(id, "nonce-1"); },
       {},
       {}},
  };
  for (const CredentialCase& c : cases) {
    for (bool reconnect : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reconnect ? ", reconnect" : ", launch"));
      FakeAgent::Clear();
      FakeAgent::SetStartSessionReply(GrantReply("PCOIP", "4172"));
      FakeAgent::SetListSessionsReply(Sessions({AppSession("Disconnected", "old-client")}));
      CORE::corestring cookie;
      // Built by hand rather than with SignIn so that each case can set its own authentication
      // method.
      int id = SessionAllocate(&cookie);
      SessionSetAuthenticated(id, c.auth_method);
      SessionSetSid(id, kUserSid);
      SessionSetUserName(id, "alice");
      SessionSetDomain(id, "EXAMPLE");
      SessionSetPasswordEncrypted(id, protectCredential(kPassword));
      SessionSetTokenGroups(id, std::make_shared<platform::Token>(platform::Token{kUserSid, {}}));
      c.prepare(id);
      if (reconnect) {
        Reconnect(id);
      } else {
        Launch(id);
      }
      CORE::PropertyBag sent = SentStart();
      Names credentials;
      // Relies on the bag order USERNAME, credentials, PROTOCOL; for example, the password case
      // yields PASSWORD, DOMAINNAME.
      for (size_t i = sent.find("USERNAME") + 1; i < sent.find("PROTOCOL"); ++i) {
        credentials.push_back(sent.getName(i));
      }
      EXPECT_EQ(credentials, c.credentials);
      // Password and PIN arrive in plain text, equal to kPassword and kPin, not in their protected
      // form.
      for (const auto& [name, value] : c.values) EXPECT_EQ(sent.get(name), value) << name;
    }
  }
}

TEST_F(ApplicationConnectionTest, TracedBagsNeverShowThePasswordOrPin) {
  testing::LogCapture log;
  // Turns on the bag dumps that the counts below read.
  SetTraceBrokerXml(true);
  CORE::corestring cookie;
  int with_password = SignInEntitled(&cookie);
  FakeAgent::SetListSessionsReply(Sessions({AppSession("Disconnected", "old-client")}));
  Launch(with_password);
  Reconnect(with_password);
  int with_pin = SignInEntitled();
  SessionSetSmartCardPinEncrypted(with_pin, protectCredential(kPin));
  Launch(with_pin);
  Reconnect(with_pin);
  // With this client's session connected, the last launch goes to StartProcess instead.
  FakeAgent::SetListSessionsReply(Sessions({AppSession("Connected", cookie)}));
  Launch(with_password);

  const std::string text = log.Text();
  // Four StartSessions in all: the two launches log each bag over several lines, the two
  // reconnects on one line, so each form counts two.
  EXPECT_EQ(log.Count("StartSession request bag:\n"), 2u) << "the launch logs as the desktop does";
  EXPECT_EQ(log.Count("StartSession request bag: "), 2u);
  EXPECT_EQ(log.Count("StartSession response bag:\n"), 2u);
  EXPECT_EQ(log.Count("StartSession response bag: "), 2u);
  // Each sign-in session sends two request bags, one redacting the password and the other the PIN.
  EXPECT_EQ(log.Count("PASSWORD = \"REDACTED\""), 2u);
  EXPECT_EQ(log.Count("SMARTCARDPIN = \"REDACTED\""), 2u);
  EXPECT_EQ(text.find(kPassword), std::string::npos);
  EXPECT_EQ(text.find(kPin), std::string::npos);
  EXPECT_TRUE(log.Contains("StartProcess request bag:"));
  EXPECT_TRUE(log.Contains("StartProcess response bag: "));
  EXPECT_TRUE(log.Contains("Existing session sessionId=7 found"));
}

TEST_F(ApplicationConnectionTest, LogLinesWithoutXmlTracing) {
  testing::LogCapture log;
  CORE::corestring cookie;
  int id = SignInEntitled(&cookie);
  FakeAgent::SetListSessionsReply(Sessions({AppSession("Disconnected", "old-client")}));
  Launch(id);
  Reconnect(id);
  FakeAgent::SetListSessionsReply(Sessions({AppSession("Connected", cookie)}));
  Launch(id);
  EXPECT_TRUE(log.Contains("Processing get-application-connection"));
  EXPECT_TRUE(log.Contains("Processing get-application-session-connection"));
  EXPECT_TRUE(log.Contains("Protocol in get-application-connection = PCOIP"));
  EXPECT_TRUE(log.Contains("Protocol in get-application-session-connection = PCOIP"));
  EXPECT_TRUE(
      log.Contains(std::string("Found existing Disconnected application session for user ") +
                   kUserSid + ", sessionId=7"));
  EXPECT_TRUE(log.Contains("ListSessions response bag: ERROR-CODE"));
  // Without tracing no request bag is logged, but the ListSessions reply and the reconnect's
  // StartSession reply are.
  EXPECT_FALSE(log.Contains("StartSession request bag:"));
  EXPECT_FALSE(log.Contains("StartProcess request bag:"));
  EXPECT_TRUE(log.Contains("StartSession response bag: ")) << "the reconnect logs its reply";
  EXPECT_EQ(log.Text().find(kPassword), std::string::npos);
}

// Through the dispatcher, which gates and routes the three request names.
TEST_F(ApplicationConnectionTest, DispatchedOnlyForSignedInClients) {
  CORE::corestring cookie;
  SignInEntitled(&cookie);
  CORE::corestring stranger;
  SessionAllocate(&stranger);
  FakeAgent::SetListSessionsReply(Sessions({AppSession("Disconnected", "old-client")}));
  // Wraps the element in a broker envelope and sends it with the given cookie; the stranger's
  // cookie belongs to a session that never signed in.
  auto post = [&](const CORE::corestring& with_cookie, const std::string& element) {
    ClientRequest request;
    request.text = "<?xml version=\"1.0\"?><broker version=\"15.0\">" + element + "</broker>";
    request.session_cookie = with_cookie;
    request.host = "agent01.example.test";
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return std::string(reply.text);
  };
  const std::string id = "<application-id>" + app_id_ + "</application-id>";
  // Three spellings reach the launch handler, the last one in upper case.
  for (const char* name :
       {"get-application-connection", "application-connection", "APPLICATION-CONNECTION"}) {
    SCOPED_TRACE(name);
    const std::string element = std::string("<") + name + ">" + id + "</" + name + ">";
    EXPECT_NE(post(cookie, element).find("<application-connection><result>ok</result>"),
              std::string::npos);
    // The gate answers in an element named as the client wrote the request.
    const std::string tag = std::string(name).substr(std::string(name).find("-") == 3 ? 4 : 0);
    EXPECT_NE(post(stranger, element)
                  .find("<" + tag + "><result>error</result><error-code>NOT_AUTHENTICATED"),
              std::string::npos);
  }
  // An empty element still succeeds because the list holds the user's disconnected session 7.
  const std::string session = "<get-application-session-connection/>";
  EXPECT_NE(post(cookie, session).find("<application-session-connection><result>ok</result>"),
            std::string::npos);
  EXPECT_NE(post(stranger, session)
                .find("<application-session-connection><result>error</result><error-code>"
                      "NOT_AUTHENTICATED</error-code>"),
            std::string::npos);
}

}  // namespace
}  // namespace xmlapi
