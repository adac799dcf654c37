/*
 * Tests the kill-session and disconnect-session handlers. Each reads the session-id, checks the
 * agent's session list to see whether that session belongs to the signed-in user, and only then
 * sends LogoutSession or DisconnectSession to the fake DesktopManager. The fixture lists three
 * sessions and signs in one client. A parameterized suite runs every ownership case through both
 * handlers. Further tests cover a locked session, an agent that refuses the order, and the
 * dispatcher's NOT_AUTHENTICATED gate for a client that has not signed in.
 */
#include "xmlapi/control/session_orders.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/control/control_test_env.h"

namespace xmlapi::testing {
namespace {

// Exact replies for an order that fails, whether refused by the ownership check or by the agent.
constexpr const char* kFailedKill =
    "<kill-session><result>error</result><error-code>KILL_SESSION_ERROR</error-code>"
    "<error-message>Failed to kill session</error-message></kill-session>";
constexpr const char* kFailedDisconnect =
    "<disconnect-session><result>error</result><error-code>DISCONNECT_SESSION_ERROR</error-code>"
    "<error-message>Failed to disconnect session</error-message></disconnect-session>";

std::string MissingSession(const std::string& element) {
  return "<" + element +
         "><result>error</result><error-code>MISSING_CONTENT</error-code>"
         "<error-message>Session ID is required</error-message></" +
         element + ">";
}

// The machine runs the user's session 3 and another user's session 4; session 5 was started by
// the user for the other user's account (its broker owner is the other user).
class SessionOrdersTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // Session 5 has the same USERSID as session 3, but its BROKERUSERSID is overwritten with the
    // other user. The cases expect it to be refused, so a matching USERSID alone is not enough for
    // ownership.
    CORE::PropertyBag brokered = ListedSession("5", kUserSid);
    brokered.set("BROKERUSERSID", kOtherSid);
    ListSessions({ListedSession("3", kUserSid), ListedSession("4", kOtherSid), brokered});
    // An empty reply bag makes LogoutSession succeed for the owned-session case.
    FakeDesktopManager::SetAnswer("LogoutSession", CORE::PropertyBag());
    session_ = SignIn();
  }
  int session_ = kNoSession;
};

struct OwnershipCase {
  const char* label;
  const char* request;  // the session-id element, or "" for none
  bool owned;           // the order goes to the agent
  bool missing;         // MISSING_CONTENT, without asking the agent anything
};

// gtest uses this to print a parameter, so a failing case shows its label instead of the struct's
// raw bytes.
void PrintTo(const OwnershipCase& c, std::ostream* os) { *os << c.label; }

// Only a non-number, -1 and a missing element count as missing, and in those cases nothing at all
// reaches the agent. Any other number, including -5 and the unlisted 9, is checked against the
// list and refused as not the user's.
const OwnershipCase kOwnershipCases[] = {
    {"own session", "<session-id>3</session-id>", true, false},
    {"another user's session", "<session-id>4</session-id>", false, false},
    {"listed user, other broker owner", "<session-id>5</session-id>", false, false},
    {"unknown number", "<session-id>9</session-id>", false, false},
    {"other negative number", "<session-id>-5</session-id>", false, false},
    {"not a number", "<session-id>three</session-id>", false, true},
    {"minus one", "<session-id>-1</session-id>", false, true},
    {"no session-id", "", false, true},
};

class OwnershipTest : public SessionOrdersTest,
                      public ::testing::WithParamInterface<OwnershipCase> {};

TEST_P(OwnershipTest, KillSendsLogoutOnlyForTheUsersOwnSession) {
  const OwnershipCase& c = GetParam();
  LogCapture log;
  // An empty request string leaves a bare kill-session element with no session-id.
  std::string answer = Run(ProcessClientKillSessionRequest,
                           "<kill-session>" + std::string(c.request) + "</kill-session>", session_);
  std::vector<CORE::PropertyBag> sent = FakeDesktopManager::RequestsOf("LogoutSession");
  EXPECT_TRUE(log.Contains("Processing kill-session"));
  if (c.missing) {
    EXPECT_EQ(answer, MissingSession("kill-session"));
    EXPECT_TRUE(FakeDesktopManager::Messages().empty());
  } else if (c.owned) {
    EXPECT_EQ(answer, "<kill-session><result>ok</result></kill-session>");
    ASSERT_EQ(sent.size(), 1u);
    // The USERDN embeds the signed-in session's SID in front of a fixed distinguished-name suffix.
    EXPECT_EQ(sent[0].get("USERDN"), std::string("CN=") + kUserSid +
                                         ",CN=ForeignSecurityPrincipals,DC=vdi,DC=dakmere,DC=int");
    // SESSIONID must go out as an integer property, not as the text read from the request.
    EXPECT_EQ(sent[0].getType(sent[0].find("SESSIONID")), CORE::PropertyBag::Type::kInt);
    EXPECT_EQ(sent[0].getInt("SESSIONID"), 3);
  } else {
    EXPECT_EQ(answer, kFailedKill);
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(log.Contains("Assuming LogoutSession failure as session ID is not for this user"));
  }
}

TEST_P(OwnershipTest, DisconnectSendsOnlyForTheUsersOwnSession) {
  const OwnershipCase& c = GetParam();
  LogCapture log;
  std::string answer =
      Run(ProcessClientDisconnectSessionRequest,
          "<disconnect-session>" + std::string(c.request) + "</disconnect-session>", session_);
  EXPECT_TRUE(log.Contains("Processing disconnect-session"));
  if (c.missing) {
    EXPECT_EQ(answer, MissingSession("disconnect-session"));
    EXPECT_TRUE(FakeDesktopManager::Messages().empty());
  } else if (c.owned) {
    EXPECT_EQ(answer, "<disconnect-session><result>ok</result></disconnect-session>");
    // Disconnected() lists the ids the fake was told to disconnect; only the owned session 3 may
    // appear.
    EXPECT_EQ(FakeDesktopManager::Disconnected(), std::vector<std::string>{"3"});
    EXPECT_TRUE(log.Contains("disconnectSession response bag:"));
  } else {
    EXPECT_EQ(answer, kFailedDisconnect);
    EXPECT_TRUE(FakeDesktopManager::Disconnected().empty());
    EXPECT_TRUE(
        log.Contains("Assuming disconnectSession failure as session ID is not for this user"));
    // The response bag is logged even when the order was refused without asking the agent.
    EXPECT_TRUE(log.Contains("disconnectSession response bag:"));
  }
}

// Test names come from the labels with every non-alphanumeric character replaced, e.g. "own
// session" becomes own_session, since gtest names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, OwnershipTest, ::testing::ValuesIn(kOwnershipCases),
                         [](const auto& info) {
                           std::string name = info.param.label;
                           for (char& ch : name) {
                             // The cast comes first because isalnum is undefined for negative char
                             // values other than EOF.
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST_F(SessionOrdersTest, LockedSessionAnswersSessionLocked) {
  CORE::PropertyBag locked;
  // A reply with SESSIONLOCKED true and an error set must map to the fixed Session locked message
  // instead of the agent's own error text.
  locked.addBool("SESSIONLOCKED", true);
  locked.setError(5, "The session is locked.");
  FakeDesktopManager::SetAnswer("LogoutSession", locked);
  EXPECT_EQ(Run(ProcessClientKillSessionRequest,
                "<kill-session><session-id>3</session-id>"
                "</kill-session>",
                session_),
            "<kill-session><result>error</result><error-code>KILL_SESSION_ERROR</error-code>"
            "<error-message>Session locked</error-message></kill-session>");
}

TEST_F(SessionOrdersTest, AgentThatRefusesTheOrderFailsIt) {
  // With these answers, both orders on the user's own session 3 must fail with the generic error,
  // even though ownership passes.
  FakeDesktopManager::SetAnswer("LogoutSession", CORE::PropertyBag(), false);
  FakeDesktopManager::SetAnswer("DisconnectSession", CORE::PropertyBag(), false);
  EXPECT_EQ(Run(ProcessClientKillSessionRequest,
                "<kill-session><session-id>3</session-id></kill-session>", session_),
            kFailedKill);
  EXPECT_EQ(Run(ProcessClientDisconnectSessionRequest,
                "<disconnect-session><session-id>3</session-id></disconnect-session>", session_),
            kFailedDisconnect);
}

TEST_F(SessionOrdersTest, TheDispatcherRoutesBothOnlyForASignedInClient) {
  CORE::corestring cookie;
  // Allocated but never signed in, so the dispatcher must answer NOT_AUTHENTICATED for both
  // elements and send no LogoutSession.
  int allocated = SessionAllocate(&cookie);
  ASSERT_NE(allocated, kNoSession);
  std::string answer = Post(
      "<kill-session><session-id>3</session-id></kill-session>"
      "<disconnect-session><session-id>3</session-id></disconnect-session>",
      cookie);
  EXPECT_NE(answer.find("<kill-session><result>error</result><error-code>NOT_AUTHENTICATED"),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("<disconnect-session><result>error</result><error-code>NOT_AUTHENTICATED"),
            std::string::npos)
      << answer;
  EXPECT_TRUE(FakeDesktopManager::RequestsOf("LogoutSession").empty());

  CORE::corestring signed_in;
  // A signed-in session on a new cookie gets the same kill through, which shows the earlier
  // refusals came from the sign-in gate.
  SignIn(kUserSid, "windows-password", &signed_in);
  answer = Post("<kill-session><session-id>3</session-id></kill-session>", signed_in);
  EXPECT_NE(answer.find("<kill-session><result>ok</result></kill-session>"), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace xmlapi::testing
