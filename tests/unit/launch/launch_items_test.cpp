/*
 * Tests for the get-launch-items handler, run either straight through RunHandler for a signed-in
 * session or through the full client request path. Each test loads the fake DesktopManager with a
 * "ListSessions" reply built by AgentReply, sends a request body naming the lists it wants, and
 * compares the XML reply. The checks cover the order of the reply's elements, which agent sessions
 * become application sessions, text escaping, and how the apps_enabled and allow_collaboration
 * settings change the reply. Log lines are also checked. LaunchTest gives every test a fresh
 * registry, session table and settings, and this fixture then signs a user in.
 */
#include "xmlapi/launch/launch_items.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/launch_test_env.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/session_collaborators.h"
#include "xmlapi/sessions/session_fields.h"

namespace xmlapi::testing {
namespace {

// Adds a signed-in user and a BrokerGUID stored under the computer key for AGENT01, the
// ComputerName the base SetUp writes. Every expected <origin-id> in these tests is that GUID.
class LaunchItemsTest : public LaunchTest {
 protected:
  void SetUp() override {
    // Must run first: the base SetUp installs a new memory registry and empties the session table,
    // so a sign-in or a registry write made before it would be lost.
    LaunchTest::SetUp();
    user_ = SignIn();
    Write(std::string(kXmlApiKey) + "\\Computer Settings\\AGENT01", "BrokerGUID",
          "5B1E6C1A-0C55-4F43-9A41-3C0C7F3A2D11");
  }

  // RunHandler turns the element into the request bag, so `body` picks which of desktops,
  // applications, application-sessions and shadow-sessions the handler is asked for.
  std::string LaunchItems(const std::string& body) {
    return RunHandler(GetLaunchItems, "<get-launch-items>" + body + "</get-launch-items>", user_);
  }

  // Stays kNoSession until SetUp signs in.
  int user_ = kNoSession;
};

// The user's desktop session, the user's application sessions in two states, and sessions that
// are not the user's application sessions.
AgentReply SessionsOfEveryKind() {
  // Session 2 has no SESSIONTYPE and is expected as the desktop session. Session 5 is a
  // disconnected application session of the user. Session 6 belongs to another user, but its
  // BROKERUSERSID is the user and its type is in lower case, and it is still listed. Session 7 is
  // another user's and is not listed. Session 8, in state "Down", is not listed either.
  return AgentReply()
      .Protocols({"BRISQ", "RDP"})
      .Session({{"SESSIONID", "2"}, {"STATE", "Connected"}, {"USERSID", kUser}})
      .Session({{"SESSIONID", "5"},
                {"STATE", "Disconnected"},
                {"USERSID", kUser},
                {"SESSIONTYPE", "APPLICATION"},
                {"REMOTABLECONTENT", "true"}})
      .Session({{"SESSIONID", "6"},
                {"STATE", "Connected"},
                {"USERSID", kOtherUser},
                {"BROKERUSERSID", kUser},
                {"SESSIONTYPE", "application"}})
      .Session({{"SESSIONID", "7"},
                {"STATE", "Connected"},
                {"USERSID", kOtherUser},
                {"SESSIONTYPE", "APPLICATION"}})
      .Session({{"SESSIONID", "8"},
                {"STATE", "Down"},
                {"USERSID", kUser},
                {"SESSIONTYPE", "APPLICATION"}});
}

// The protocol block that each application session carries in the first test, where only the
// desktops list RDP, even though the agent offers both BRISQ and RDP.
constexpr const char* kRdpOnly =
    "<protocols><protocol><name>RDP</name></protocol></protocols>"
    "<protocol-match>true</protocol-match>";

TEST_F(LaunchItemsTest, ListsWhatTheRequestAsksForInOrder) {
  FakeDesktopManager::SetListSessionsReply(SessionsOfEveryKind().bag());
  const std::string reply = LaunchItems(
      "<desktops><supported-protocols><protocol><name>RDP</name></protocol>"
      "</supported-protocols></desktops>"
      "<applications><supported-types><type><name>remote</name></type></supported-types>"
      "</applications>"
      "<application-sessions/>");

  // The reply opens directly with <desktop>: <desktops> has no <result> of its own, and the only
  // <result> comes at the very end.
  EXPECT_EQ(reply.rfind("<launch-items><desktops><desktop><id>", 0), 0u)
      << "the desktop has no result element of its own: " << reply;
  EXPECT_EQ(Element(reply, "session-id"), "<session-id>2</session-id>");
  // Everything from </desktops> onward. <applications> is empty, and only sessions 5 and 6 are
  // listed, in the agent's order. State is in lower case, and has-remotable-assets is
  // REMOTABLECONTENT or "false" when that field is absent.
  const std::string tail = reply.substr(reply.find("</desktops>"));
  EXPECT_EQ(tail, std::string("</desktops><applications></applications><application-sessions>"
                              "<application-session><id>5</id>"
                              "<origin-id>5B1E6C1A-0C55-4F43-9A41-3C0C7F3A2D11</origin-id>"
                              "<state>disconnected</state><has-remotable-assets>true"
                              "</has-remotable-assets>") +
                      kRdpOnly +
                      "</application-session><application-session><id>6</id>"
                      "<origin-id>5B1E6C1A-0C55-4F43-9A41-3C0C7F3A2D11</origin-id>"
                      "<state>connected</state><has-remotable-assets>false</has-remotable-assets>" +
                      kRdpOnly +
                      "</application-session></application-sessions>"
                      "<result>ok</result></launch-items>");

  // A single ListSessions call, with an empty request bag, serves both the desktop and the
  // application sessions.
  const std::vector<CORE::PropertyBag> sent = FakeDesktopManager::ListSessionsRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].empty());
}

// An empty <desktops/> or <applications/> element yields no element at all in the reply. An empty
// <application-sessions/> still lists the sessions, and an empty request gives only the result.
TEST_F(LaunchItemsTest, EmptyElementsListNoDesktopAndNoApplicationsButApplicationSessions) {
  FakeDesktopManager::SetListSessionsReply(SessionsOfEveryKind().bag());
  const std::string reply = LaunchItems("<desktops/><applications/><application-sessions/>");
  EXPECT_EQ(reply.rfind("<launch-items><application-sessions><application-session><id>5</id>", 0),
            0u)
      << reply;
  EXPECT_EQ(LaunchItems(""), "<launch-items><result>ok</result></launch-items>");
}

TEST_F(LaunchItemsTest, ApplicationSessionsUseTheApplicationProtocols) {
  FakeDesktopManager::SetListSessionsReply(SessionsOfEveryKind().bag());
  const std::string brisq =
      "<protocols><protocol><name>BRISQ</name><is-default>true</is-default></protocol>"
      "</protocols><protocol-match>true</protocol-match>";
  // When the request lists applications with BRISQ, the application sessions carry BRISQ as the
  // default instead of the desktops' RDP.
  const std::string listed = LaunchItems(
      "<desktops><supported-protocols><protocol><name>RDP</name></protocol>"
      "</supported-protocols></desktops>"
      "<applications><supported-protocols><protocol><name>BRISQ</name></protocol>"
      "</supported-protocols></applications><application-sessions/>");
  EXPECT_EQ(Element(Element(listed, "application-session"), "protocols") +
                Element(Element(listed, "application-session"), "protocol-match"),
            brisq);

  // The second request has no <applications> element, yet still gets BRISQ, so the protocols
  // chosen by the first request outlive it.
  const std::string remembered = LaunchItems("<application-sessions/>");
  EXPECT_EQ(Element(Element(remembered, "application-session"), "protocols") +
                Element(Element(remembered, "application-session"), "protocol-match"),
            brisq);
}

TEST_F(LaunchItemsTest, AFailedSessionListLeavesTheDesktopAndSessionsOut) {
  // The reply carries a session entry, but the error code leads the handler to ignore it.
  AgentReply failed("AGENT_ERR_FAILURE");
  failed.Session({{"SESSIONID", "5"},
                  {"STATE", "Connected"},
                  {"USERSID", kUser},
                  {"SESSIONTYPE", "APPLICATION"}});
  FakeDesktopManager::SetListSessionsReply(failed.bag());
  // The requested elements come back empty while the overall result is still ok.
  EXPECT_EQ(LaunchItems("<desktops><x/></desktops><application-sessions/>"),
            "<launch-items><desktops></desktops><application-sessions></application-sessions>"
            "<result>ok</result></launch-items>");
}

TEST_F(LaunchItemsTest, WithoutApplicationsEnabledTheirElementsStayEmpty) {
  // With applications disabled, both application elements stay empty even though the agent lists
  // sessions for the user.
  ProcessSettings settings;
  settings.apps_enabled = false;
  SetSettings(settings);
  FakeDesktopManager::SetListSessionsReply(SessionsOfEveryKind().bag());
  EXPECT_EQ(LaunchItems("<applications><x/></applications><application-sessions/>"),
            "<launch-items><applications></applications><application-sessions>"
            "</application-sessions><result>ok</result></launch-items>");
}

TEST_F(LaunchItemsTest, ApplicationSessionTextsAreEscaped) {
  // Replaces the GUID from SetUp with text that must be escaped as &amp;.
  Write(std::string(kXmlApiKey) + "\\Computer Settings\\AGENT01", "BrokerGUID", "a&b");
  // The first session's state "Con\"nected" matches neither connected nor disconnected, so session
  // 9 is the first application session listed.
  FakeDesktopManager::SetListSessionsReply(AgentReply()
                                               .Session({{"SESSIONID", "<5>"},
                                                         {"STATE", "Con\"nected"},
                                                         {"USERSID", kUser},
                                                         {"SESSIONTYPE", "APPLICATION"},
                                                         {"REMOTABLECONTENT", "'x'"}})
                                               .Session({{"SESSIONID", "9"},
                                                         {"STATE", "Connected"},
                                                         {"USERSID", kUser},
                                                         {"SESSIONTYPE", "APPLICATION"}})
                                               .bag());
  const std::string element =
      Element(LaunchItems("<application-sessions/>"), "application-session");
  EXPECT_EQ(element.substr(0, element.find("<protocols>")),
            "<application-session><id>9</id><origin-id>a&amp;b</origin-id>"
            "<state>connected</state><has-remotable-assets>false</has-remotable-assets>")
      << "a state other than connected or disconnected is not listed";

  // "CONNECTED" in upper case still matches, so this session is listed, and its id and
  // remotable-content texts come back escaped.
  FakeDesktopManager::SetListSessionsReply(AgentReply()
                                               .Session({{"SESSIONID", "<5>"},
                                                         {"STATE", "CONNECTED"},
                                                         {"USERSID", kUser},
                                                         {"SESSIONTYPE", "APPLICATION"},
                                                         {"REMOTABLECONTENT", "'x'"}})
                                               .bag());
  const std::string escaped =
      Element(LaunchItems("<application-sessions/>"), "application-session");
  EXPECT_EQ(escaped.substr(0, escaped.find("<protocols>")),
            "<application-session><id>&lt;5&gt;</id><origin-id>a&amp;b</origin-id>"
            "<state>connected</state><has-remotable-assets>&apos;x&apos;</has-remotable-assets>");
}

// Another signed-in user invites this one to join a desktop session.
void OfferShadowSession() {
  // The cookie is discarded: only the session table entry, with kUser named as a DESKTOP
  // collaborator, matters to the handler.
  CORE::corestring cookie;
  const int owner = SessionAllocate(&cookie);
  SessionSetAuthenticated(owner, "windows-password");
  SessionSetSid(owner, kOtherUser);
  SessionSetCollaborators(owner, "DESKTOP", {kUser}, "shadow-1", "Owner Name");
}

TEST_F(LaunchItemsTest, ShadowSessionsAreCollectedOnlyWhenCollaborationIsAllowed) {
  OfferShadowSession();
  // An empty, successful agent reply, so only the shadow offer can affect the result.
  FakeDesktopManager::SetListSessionsReply(AgentReply().bag());
  const std::string request = "<desktops><x/></desktops><shadow-sessions><x/></shadow-sessions>";
  const std::string always_connect = "<preference name=\"alwaysConnect\">";

  // With collaboration at its default (off), no <shadow-sessions> element appears and
  // alwaysConnect stays true.
  const std::string not_allowed = LaunchItems(request);
  EXPECT_EQ(not_allowed.find("<shadow-sessions>"), std::string::npos);
  EXPECT_NE(not_allowed.find(always_connect + "true<"), std::string::npos) << not_allowed;

  ProcessSettings settings;
  settings.allow_collaboration = true;
  SetSettings(settings);
  LogCapture log;
  // With collaboration on, the element is present but empty. The trace still counts one offered
  // session, and alwaysConnect turns false.
  const std::string allowed = LaunchItems(request);
  EXPECT_NE(allowed.find("</desktops><shadow-sessions></shadow-sessions><result>ok</result>"),
            std::string::npos)
      << allowed;
  EXPECT_NE(allowed.find(always_connect + "false<"), std::string::npos)
      << "a user with a session to join chooses before connecting: " << allowed;
  EXPECT_TRUE(LoggedAt(log.Text(), "TRACE",
                       "User requested shadow session info and there are 1 shadow session(s) "
                       "available."));
}

TEST_F(LaunchItemsTest, RequestedShadowSessionsWithoutOffersKeepTheComputedReconnect) {
  ProcessSettings settings;
  settings.allow_collaboration = true;
  SetSettings(settings);
  FakeDesktopManager::SetListSessionsReply(AgentReply().bag());
  // Collaboration is on but nothing is offered: the element is empty and alwaysConnect keeps its
  // computed value of true.
  const std::string reply = LaunchItems("<desktops><x/></desktops><shadow-sessions/>");
  EXPECT_NE(reply.find("<preference name=\"alwaysConnect\">true<"), std::string::npos) << reply;
  EXPECT_NE(reply.find("<shadow-sessions></shadow-sessions>"), std::string::npos) << reply;
}

TEST_F(LaunchItemsTest, LogLines) {
  FakeDesktopManager::SetListSessionsReply(SessionsOfEveryKind().bag());
  LogCapture log;
  LaunchItems("<application-sessions/>");
  // The INFO line for the request must come before the trace of the agent's bag.
  EXPECT_TRUE(log.InOrder("Processing get-launch-items", "ListSessions response bag: "));
  EXPECT_TRUE(LoggedAt(log.Text(), "INFO", "Processing get-launch-items"));
  EXPECT_TRUE(LoggedAt(log.Text(), "TRACE", "ListSessions response bag: ERROR-CODE = "));
  EXPECT_TRUE(LoggedAt(log.Text(), "TRACE",
                       std::string("Found existing Disconnected application session for user ") +
                           kUser + ", sessionId=5"));
}

// Runs a whole broker document through ProcessClientRequest. Here get-desktops and
// get-launch-items share one ListSessions reply, and both depend on the cookie's session being
// signed in.
TEST_F(LaunchItemsTest, BrokerDocumentsReachTheListsOnlyWhenSignedIn) {
  FakeDesktopManager::SetListSessionsReply(SessionsOfEveryKind().bag());
  auto post = [](const CORE::corestring& cookie) {
    ClientRequest request;
    request.text =
        "<?xml version=\"1.0\"?><broker version=\"15.0\"><get-desktops/>"
        "<get-launch-items><application-sessions/></get-launch-items></broker>";
    request.session_cookie = cookie;
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return std::string(reply.text);
  };

  const std::string signed_in = post(SessionGetCookie(user_));
  // get-desktops, unlike launch items, puts its <result> first.
  EXPECT_NE(signed_in.find("<desktops><result>ok</result><desktop>"), std::string::npos);
  EXPECT_NE(signed_in.find("</desktops><launch-items><application-sessions><application-session>"
                           "<id>5</id>"),
            std::string::npos)
      << signed_in;

  CORE::corestring cookie;
  // A session that is allocated but never authenticated.
  SessionAllocate(&cookie);
  const std::string not_signed_in = post(cookie);
  // get-desktops reports NOT_AUTHENTICATED, and neither list shows any desktop or application
  // session.
  EXPECT_NE(not_signed_in.find("<desktops><result>error</result><error-code>NOT_AUTHENTICATED"),
            std::string::npos)
      << not_signed_in;
  EXPECT_EQ(not_signed_in.find("<desktop>"), std::string::npos);
  EXPECT_EQ(not_signed_in.find("application-session>"), std::string::npos);
}

}  // namespace
}  // namespace xmlapi::testing
