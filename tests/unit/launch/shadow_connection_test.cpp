// Joining a shadow session: the "StartShadowSession" request, the answers and the refusals.

#include "xmlapi/launch/shadow_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/connection_test_env.h"
#include "xmlapi/routing/dispatch_table.h"
#include "xmlapi/sessions/session_collaborators.h"

namespace xmlapi::testing {
namespace {

using CORE::PropertyBag;
using Names = std::vector<std::string>;

// The owner's SID and session GUID also appear in OwnerSessionList, and the request sent to the
// agent must carry this GUID as SESSIONGUID.
constexpr const char* kOwnerSid = "S-1-5-21-100-200-300-2002";
constexpr const char* kOwnerGuid = "{6E0D3D0A-7C1B-4A53-9C0E-5D1A2B3C4D5E}";
// The shadow id of the owner's invitation. A join must quote it exactly: the refusal case with
// "13" is turned away.
constexpr const char* kShadowId = "12";
// The complete answer for every refusal made before the agent is asked. It is compared byte for
// byte, so a wording change has to be made here as well.
constexpr const char* kNotEntitled =
    "<desktop-connection><result>error</result><error-code>DESKTOP_LAUNCH_ERROR</error-code>"
    "<error-message>You are not entitled to the specified collaboration session.</error-message>"
    "</desktop-connection>";

// "StartShadowSession" granted over BRISQ on port 22443.
PropertyBag ShadowGrant() {
  // The protocol and port given here come back as <protocol> and <port>. ALLOWUSB is the owner's
  // consent, which together with the usbEnabled setting gives <enable-usb>true</enable-usb>.
  PropertyBag reply = GrantReply("BRISQ", "22443");
  reply.addBool("ALLOWUSB", true);
  return reply;
}

// A list-sessions answer showing the owner with one connected session of `type`. Passing
// "APPLICATION" is how a test makes the owner's remote desktop look gone.
PropertyBag OwnerSessionList(const std::string& type = "DESKTOP") {
  PropertyBag session;
  session.add("SESSIONID", "3");
  session.add("STATE", "Connected");
  session.add("USERSID", kOwnerSid);
  session.add("BROKERUSERSID", kOwnerSid);
  session.add("SESSIONTYPE", type);
  session.add("SESSIONGUID", kOwnerGuid);
  PropertyBag reply;
  reply.add("ERROR-CODE", "AGENT_ERR_OK");
  reply.addBag("SESSION", session);
  return reply;
}

// Builds the client element. The protocol is added only when non-empty, so the default call names
// none and the request sent to the agent then carries BRISQ.
std::string JoinRequest(const std::string& shadow_id, const std::string& protocol = "") {
  std::string element =
      "<get-desktop-connection><shadow-session-id>" + shadow_id + "</shadow-session-id>";
  if (!protocol.empty()) element += "<protocol><name>" + protocol + "</name></protocol>";
  return element + "</get-desktop-connection>";
}

class ShadowConnectionTest : public ConnectionTest {
 protected:
  // Records an owner who invites only kUserSid under kShadowId, then signs in the joining user.
  // The fake agent is set to list the owner's session and to grant StartShadowSession. The refusal
  // test calls SetUp again per case, so SetUp has to rebuild all of this each time.
  void SetUp() override {
    ConnectionTest::SetUp();
    ProcessSettings settings;
    settings.allow_collaboration = true;
    SetSettings(settings);
    CORE::corestring cookie;
    // The cookie is filled but not used; the owner is known only by the returned number.
    owner_ = SessionAllocate(&cookie);
    SessionSetAuthenticated(owner_, "windows-password");
    SessionSetSid(owner_, kOwnerSid);
    SessionSetCollaborators(owner_, "DESKTOP", {kUserSid}, kShadowId, "Owner");
    user_ = SignIn();
    FakeAgent::SetListSessionsReply(OwnerSessionList());
    FakeAgent::SetAnswer("StartShadowSession", ShadowGrant());
  }

  // Runs the request as the dispatcher routes "get-desktop-connection"; returns the answer.
  std::string Join(const std::string& element) {
    PropertyBag request = RequestBagOf(element);
    CORE::corestring response;
    // The host has a port, while the answer's <address> has "agent01.example.test" alone.
    CORE::corestring host = "agent01.example.test:8443";
    CORE::corestring new_cookie;
    CORE::corestring redirect;
    bool close_connection = false;
    // new_cookie, redirect and close_connection are outputs that no test inspects.
    RequestContext context{request, response,   user_,    host,
                           element, new_cookie, redirect, close_connection};
    // The handler is reached through the dispatch row. A request with a shadow id must take the
    // shadow path, and one without must take the user's own desktop path, as the last test checks.
    FindDispatchRow("get-desktop-connection")->handler(context);
    return response;
  }

  // Returns every StartShadowSession request the fake agent has received. Tests count them to
  // prove whether the agent was asked at all.
  static std::vector<PropertyBag> Sent() { return FakeAgent::RequestsOf("StartShadowSession"); }

  int owner_ = kNoSession;
  int user_ = kNoSession;
};

// The request names only the shadow id. The answer therefore carries BRISQ and port 22443 from
// ShadowGrant, and its address is the request host with the port dropped.
TEST_F(ShadowConnectionTest, JoinsTheOwnersSessionAndAnswersItsConnection) {
  LogCapture log;
  const std::string reply = Join(JoinRequest(kShadowId));
  EXPECT_EQ(reply,
            "<desktop-connection><result>ok</result><shadow-session-id>12</shadow-session-id>"
            "<enable-usb>true</enable-usb><enable-mmr>false</enable-mmr>"
            "<protocol>BRISQ</protocol><address>agent01.example.test</address>"
            "<port>22443</port><protocol-settings><token>token-1</token></protocol-settings>"
            "</desktop-connection>");
  EXPECT_TRUE(FakeAgent::StartSessionRequests().empty()) << "the user's own desktop stays";

  // Asserting before indexing stops the test instead of reading an empty list.
  ASSERT_EQ(Sent().size(), 1u);
  const PropertyBag sent = Sent()[0];
  // Both the set and the order of names are compared, so adding or reordering a field breaks this
  // check.
  EXPECT_EQ(NamesOf(sent), (Names{"CONNECTIONID", "USERDN", "BROKERUSERSID", "USERNAME", "PASSWORD",
                                  "DOMAINNAME", "PROTOCOL", "SESSIONGUID", "POLICIES"}));
  // The credentials are the joining user's, not the owner's. kPassword is the clear password that
  // TracedBagsAreRedacted keeps out of the log.
  EXPECT_EQ(sent.get("BROKERUSERSID"), kUserSid) << "the joining user signs in";
  EXPECT_EQ(sent.get("PASSWORD"), kPassword);
  EXPECT_EQ(sent.getBag("PROTOCOL").get("NAME"), "BRISQ");
  EXPECT_EQ(sent.get("SESSIONGUID"), kOwnerGuid);
  // Each getBool default is the opposite of the expected value, so each check also fails when the
  // key is absent.
  EXPECT_TRUE(sent.getBag("POLICIES").getBool("ALLOWUSB", false));
  EXPECT_FALSE(sent.getBag("POLICIES").getBool("ALLOWMMR", true));
  EXPECT_TRUE(log.Contains("Processing get-desktop-connection for shadow session"));
  EXPECT_TRUE(log.Contains("Protocol in get-desktop-connection = BRISQ"));
}

TEST_F(ShadowConnectionTest, RequestedProtocolIsAskedFor) {
  // A protocol named by the client replaces the BRISQ default in the request to the agent.
  Join(JoinRequest(kShadowId, "RDP"));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].getBag("PROTOCOL").get("NAME"), "RDP");
}

TEST_F(ShadowConnectionTest, UsbOnlyWhenBothTheSettingAndTheOwnerAllowIt) {
  struct Case {
    const char* usb_enabled;   // nullptr: not set
    const char* owner_allows;  // nullptr: "ALLOWUSB" absent
    const char* enable_usb;
  };
  // <enable-usb> is true only in the row where the setting and the grant's ALLOWUSB are both true.
  // An absent ALLOWUSB counts as false.
  const Case cases[] = {
      {nullptr, "true", "true"},
      {"true", "false", "false"},
      {"false", "true", "false"},
      {"true", nullptr, "false"},
  };
  for (const Case& c : cases) {
    SetSetting("usbEnabled", c.usb_enabled != nullptr ? c.usb_enabled : "true");
    PropertyBag grant = GrantReply("BRISQ", "22443");
    // The grant is rebuilt without ShadowGrant's ALLOWUSB so that the absent key can be tested.
    if (c.owner_allows != nullptr) grant.add("ALLOWUSB", c.owner_allows);
    FakeAgent::SetAnswer("StartShadowSession", grant);
    const std::string reply = Join(JoinRequest(kShadowId));
    EXPECT_NE(reply.find(std::string("<enable-usb>") + c.enable_usb + "</enable-usb>"),
              std::string::npos)
        << reply;
  }
}

TEST_F(ShadowConnectionTest, UsersWithoutAStandingInvitationAreNotEntitled) {
  struct Case {
    const char* what;
    std::string request;
    void (*change)(int owner);
  };
  // Each case spoils one condition of the invitation. All four get the same kNotEntitled answer,
  // and the agent is never asked.
  const Case cases[] = {
      {"unknown shadow session", JoinRequest("13"), [](int) {}},
      {"invitation to another user", JoinRequest(kShadowId),
       [](int owner) { SessionSetCollaborators(owner, "DESKTOP", {"S-1-5-21-9"}, kShadowId, ""); }},
      {"owner signed out", JoinRequest(kShadowId), [](int owner) { SessionFree(owner); }},
      {"owner's remote session gone", JoinRequest(kShadowId),
       [](int) { FakeAgent::SetListSessionsReply(OwnerSessionList("APPLICATION")); }},
  };
  for (const Case& c : cases) {
    // Rerunning SetUp allocates a new owner and restores the list reply, so one case's freed owner
    // or changed list does not carry into the next.
    SetUp();
    c.change(owner_);
    EXPECT_EQ(Join(c.request), kNotEntitled) << c.what;
    EXPECT_TRUE(Sent().empty()) << c.what;
  }
}

TEST_F(ShadowConnectionTest, AgentRefusalsAreAnsweredWithItsCodes) {
  struct Case {
    const char* what;
    PropertyBag reply;
    bool handled;
    std::string answer;
  };
  PropertyBag refused;
  refused.add("ERROR-CODE", "AGENT_ERR_SESSION_NOT_FOUND");
  PropertyBag protocol_error;
  protocol_error.add("ERROR-CODE", "PROTOCOL_DOWN");
  PropertyBag protocol_failure;
  protocol_failure.add("ERROR-CODE", "AGENT_ERR_PROTOCOL_FAILURE");
  // The nested PROTOCOL bag's code is reported inside <agent-response>, next to the requested
  // protocol name BRISQ.
  protocol_failure.addBag("PROTOCOL", protocol_error);
  const std::string head =
      "<desktop-connection><result>error</result><error-code>DESKTOP_LAUNCH_ERROR</error-code>";
  // When the agent answers, its ERROR-CODE becomes <error-message> and is copied into
  // <agent-response>. When it does not handle the request, "Unknown error" fills both messages and
  // no agent-response is added.
  const Case cases[] = {
      {"refused", refused, true,
       head + "<error-message>AGENT_ERR_SESSION_NOT_FOUND</error-message>"
              "<user-message>Unknown error</user-message><agent-response>"
              "<error-code>AGENT_ERR_SESSION_NOT_FOUND</error-code></agent-response>"
              "</desktop-connection>"},
      {"protocol failure", protocol_failure, true,
       head + "<error-message>AGENT_ERR_PROTOCOL_FAILURE</error-message>"
              "<user-message>Unknown error</user-message><agent-response>"
              "<error-code>AGENT_ERR_PROTOCOL_FAILURE</error-code><protocol><name>BRISQ</name>"
              "<error-code>PROTOCOL_DOWN</error-code></protocol></agent-response>"
              "</desktop-connection>"},
      {"not handled", PropertyBag(), false,
       head + "<error-message>Unknown error</error-message>"
              "<user-message>Unknown error</user-message></desktop-connection>"},
  };
  for (const Case& c : cases) {
    // The third argument tells the fake agent whether it handled the request.
    FakeAgent::SetAnswer("StartShadowSession", c.reply, c.handled);
    LogCapture log;
    EXPECT_EQ(Join(JoinRequest(kShadowId)), c.answer) << c.what;
    // Every refusal, including the unhandled one, logs the same prefix.
    EXPECT_TRUE(log.Contains("StartShadowSession refused with agent error '")) << c.what;
  }
}

// The request bag holds the joining user's clear password; the log never does.
TEST_F(ShadowConnectionTest, TracedBagsAreRedacted) {
  // With tracing on, both bags are written to the log, which is what the redaction is checked
  // against.
  SetTraceBrokerXml(true);
  LogCapture log;
  Join(JoinRequest(kShadowId));
  EXPECT_TRUE(log.Contains("StartShadowSession request bag:\n"));
  EXPECT_TRUE(log.Contains("StartShadowSession response bag:\n"));
  // log.Text() is attached so that a failure shows what was actually logged.
  EXPECT_TRUE(log.Contains("PASSWORD = \"REDACTED\"")) << log.Text();
  EXPECT_FALSE(log.Contains(kPassword));
}

// The id goes back to the client as text, whatever characters the offer's id holds.
TEST_F(ShadowConnectionTest, EchoedShadowSessionIdIsEscaped) {
  // An id holding XML special characters. The client sends it escaped, it must match "7<&>" to be
  // entitled, and the answer escapes it again.
  SessionSetCollaborators(owner_, "DESKTOP", {kUserSid}, "7<&>", "Owner");
  const std::string reply = Join(JoinRequest("7&lt;&amp;&gt;"));
  EXPECT_NE(reply.find("<shadow-session-id>7&lt;&amp;&gt;</shadow-session-id>"), std::string::npos)
      << reply;
}

// Without "shadow-session-id" the request is the user's own desktop connection.
TEST_F(ShadowConnectionTest, RequestsWithoutAShadowIdStartTheUsersDesktop) {
  // No shadow-session-id, so one StartSession reaches the fake agent and no StartShadowSession
  // does.
  Join("<get-desktop-connection><protocol><name>RDP</name></protocol></get-desktop-connection>");
  EXPECT_EQ(FakeAgent::StartSessionRequests().size(), 1u);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace xmlapi::testing
