// The shadow sessions "get-launch-items" offers: which, how described, over which protocol.

#include "xmlapi/launch/shadow_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/launch_test_env.h"
#include "xmlapi/launch/launch_items.h"
#include "xmlapi/sessions/session_collaborators.h"

namespace xmlapi::testing {
namespace {

// The protocol list of each offer when the agent lists BRISQ: BRISQ alone, marked as default, with
// protocol-match true.
constexpr const char* kBrisqOffered =
    "<protocols><protocol><name>BRISQ</name><is-default>true</is-default></protocol></protocols>"
    "<protocol-match>true</protocol-match>";
// When the agent lists no BRISQ, the protocol list is empty and protocol-match is false, but the
// offer is still listed.
constexpr const char* kBrisqNotOffered =
    "<protocols></protocols><protocol-match>false</protocol-match>";

// Names are copied as given, so case variants such as "brisq" can be tested.
std::string ShadowRequest(const std::vector<std::string>& protocols) {
  std::string request = "<shadow-sessions><supported-protocols>";
  for (const std::string& name : protocols) {
    request += "<protocol><name>" + name + "</name></protocol>";
  }
  return request + "</supported-protocols></shadow-sessions>";
}

class ShadowSessionsTest : public LaunchTest {
 protected:
  // The owner signs in first and then the user, whose launch items every test asks for.
  void SetUp() override {
    LaunchTest::SetUp();
    ProcessSettings settings;
    settings.allow_collaboration = true;
    SetSettings(settings);
    owner_ = SignIn(kOtherUser);
    user_ = SignIn(kUser);
  }

  std::string LaunchItems(const std::string& body) {
    // Runs GetLaunchItems as user_, so only invitations naming kUser may appear.
    return RunHandler(GetLaunchItems, "<get-launch-items>" + body + "</get-launch-items>", user_);
  }

  int owner_ = kNoSession;
  int user_ = kNoSession;
};

TEST_F(ShadowSessionsTest, OffersAreListedInOrderWithTheirTypeAndBrisqOnly) {
  // One owner makes two offers. "14" is recorded first, yet "12" is expected first. Each type
  // comes back lower-cased, and the name is escaped with "'s Collaborative Session" appended.
  SessionSetCollaborators(owner_, "APPLICATION", {kUser}, "14", "Owner <&> Name");
  SessionSetCollaborators(owner_, "desktop", {kUser, kOtherUser}, "12", "Owner <&> Name");
  struct Case {
    const char* what;
    std::vector<std::string> agent_protocols;
    std::vector<std::string> client_protocols;
    std::string shadow_protocols;  // of each offer; empty: no offer listed
  };
  // A lower-case "brisq" from the client still counts. When the client names no BRISQ, the offers
  // are dropped and an ERROR is logged. When only the agent lacks BRISQ, the offers stay with an
  // empty protocol list.
  const Case cases[] = {
      {"client and agent speak BRISQ", {"RDP", "BRISQ"}, {"RDP", "brisq"}, kBrisqOffered},
      {"agent offers no BRISQ", {"RDP", "PCOIP"}, {"BRISQ"}, kBrisqNotOffered},
      {"client lists no BRISQ", {"RDP", "BRISQ"}, {"RDP", "PCOIP"}, ""},
  };
  for (const Case& c : cases) {
    FakeDesktopManager::SetListSessionsReply(AgentReply().Protocols(c.agent_protocols).bag());
    LogCapture log;
    const std::string reply = LaunchItems(ShadowRequest(c.client_protocols));
    std::string expected = "<launch-items><shadow-sessions>";
    // An empty shadow_protocols marks the case without offers, which is also the only case
    // expected to log the error.
    if (!c.shadow_protocols.empty()) {
      expected +=
          "<shadow-session><id>12</id>"
          "<name>Owner &lt;&amp;&gt; Name&apos;s Collaborative Session</name>"
          "<type>desktop</type>" +
          c.shadow_protocols +
          "</shadow-session>"
          "<shadow-session><id>14</id>"
          "<name>Owner &lt;&amp;&gt; Name&apos;s Collaborative Session</name>"
          "<type>application</type>" +
          c.shadow_protocols + "</shadow-session>";
    }
    expected += "</shadow-sessions><result>ok</result></launch-items>";
    EXPECT_EQ(reply, expected) << c.what;
    EXPECT_EQ(LoggedAt(log.Text(), "ERROR",
                       "ProcessShadowSessionsRequest: Client requested shadow sessions but didn't "
                       "include Brisq protocol!"),
              c.shadow_protocols.empty())
        << c.what;
    // Every request traces its contents, whatever the outcome.
    EXPECT_TRUE(LoggedAt(log.Text(), "TRACE",
                         "ProcessShadowSessionsRequest: Shadow sessions request has contents '"))
        << c.what;
  }
}

// The client's shadow protocols are remembered as its application protocols: a later request
// without them uses the list, and an application list of the same client sets it.
TEST_F(ShadowSessionsTest, ProtocolsAreTheRememberedApplicationProtocols) {
  SessionSetCollaborators(owner_, "DESKTOP", {kUser}, "12", "Owner");
  FakeDesktopManager::SetListSessionsReply(AgentReply().Protocols({"BRISQ"}).bag());
  // Nothing has been remembered yet, so the protocols are RDP alone and no offer is listed, even
  // though the agent speaks BRISQ.
  EXPECT_EQ(LaunchItems("<shadow-sessions/>"),
            "<launch-items><shadow-sessions></shadow-sessions><result>ok</result></launch-items>")
      << "nothing remembered yet: RDP alone";
  // This request stores BRISQ for the client, so the next bare request reuses it and lists offer
  // 12.
  LaunchItems(ShadowRequest({"BRISQ"}));
  EXPECT_NE(LaunchItems("<shadow-sessions/>").find("<id>12</id>"), std::string::npos);
}

TEST_F(ShadowSessionsTest, OnlyTheUsersOwnInvitationsOfSignedInOwnersAreListed) {
  FakeDesktopManager::SetListSessionsReply(AgentReply().Protocols({"BRISQ"}).bag());
  // This offer names only kOtherUser, so kUser must not see it.
  SessionSetCollaborators(owner_, "DESKTOP", {kOtherUser}, "12", "Owner");
  const int gone = SignIn("S-1-5-21-100-200-300-1003");
  SessionSetCollaborators(gone, "DESKTOP", {kUser}, "13", "Gone");
  // Freeing the session of the owner who invited kUser takes that offer away too.
  SessionFree(gone);
  const std::string reply = LaunchItems(ShadowRequest({"BRISQ"}));
  EXPECT_EQ(reply,
            "<launch-items><shadow-sessions></shadow-sessions><result>ok</result></launch-items>");
}

}  // namespace
}  // namespace xmlapi::testing
