// Two clients and a row that passes from one to the other in the middle of a sign-in. The table
// is full and the first client's row was allocated 899 s ago without signing in; while the first
// client's sign-in waits in its logon or in the "ListSessions" exchange, the clock passes 900 s
// and a second client is given that row. Nothing of the first client's sign-in may then land in
// the second client's row, and the first client is told its session is gone.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "tests/unit/auth/sign_in_test_env.h"
#include "tests/unit/common/accounts_wrapper.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::FakeDesktopManager;

constexpr int64_t kFirstAllocation = 1'700'000'000;

const std::string kSessionGone =
    "<submit-authentication><result>error</result><error-code>AUTHENTICATION_FAILED</error-code>"
    "<error-message>Authentication failed</error-message>"
    "<user-message>No session allocated</user-message></submit-authentication>";

// What the row holds once the first client's sign-in has ended.
struct RowAfter {
  SessionState state;
  std::string sid;
  std::string user_name;
  std::string password;
  int auth_fail_count;
};

class SignInRaceTest : public testing::SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    accounts_ = std::make_shared<testing::CallBackInLogon>(platform::NewMemoryAccounts());
    platform::SetAccounts(accounts_);
    ASSERT_EQ(Accounts().CreateLocalGroup(kDirectConnectionUsersGroup, "direct connections"), 0u);
    alice_sid_ = AddUser("alice", "Alice-Pw-1");
    bob_sid_ = AddUser("bob", "Bob-Pw-1");
    platform::NewAccount must_change;
    must_change.must_change_password = true;
    AddUser("carol", "Carol-Pw-1", true, must_change);
  }

  // The first client's row allocated at kFirstAllocation, every other row 100 s later, and the
  // clock at 899 s after the first: the first client's row is still its own, and the only one
  // that lapses when the clock moves on.
  void FillTheTableAroundTheFirstClient() {
    SessionTableResetForTest();
    platform::SetClockForTest(kFirstAllocation);
    session_id_ = SessionAllocate(&cookie_);
    ASSERT_NE(session_id_, kNoSession);
    platform::AdvanceClock(100);
    CORE::corestring cookie;
    while (SessionAllocate(&cookie) != kNoSession) {
    }
    platform::AdvanceClock(799);
    second_cookie_.clear();
    second_answer_.clear();
  }

  // The second client arrives 901 s after the first client's allocation; posting with a cookie
  // the table does not know, it is given a new row (the first client's) and, with `user`, signs
  // in on it in the same document.
  void SecondClientArrives(const std::string& user, const std::string& password) {
    platform::AdvanceClock(2);
    ClientRequest request;
    request.text = "<?xml version=\"1.0\"?><broker version=\"15.0\">";
    if (!user.empty()) {
      request.text +=
          "<do-submit-authentication>" +
          testing::ScreenXml("windows-password", {{"username", user}, {"password", password}}) +
          "</do-submit-authentication>";
    }
    request.text += "</broker>";
    request.session_cookie = "cookie-the-table-does-not-know";
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    second_cookie_ = reply.new_session_cookie;
    second_answer_ = reply.text;
  }

  void ExpectTheSecondClientKeepsItsRow(const RowAfter& expected) {
    EXPECT_EQ(SessionGetID(second_cookie_), session_id_);
    EXPECT_EQ(SessionGetState(session_id_), expected.state);
    EXPECT_EQ(SessionGetSid(session_id_), expected.sid);
    EXPECT_EQ(SessionGetUserName(session_id_), expected.user_name);
    EXPECT_EQ(unprotectCredential(SessionGetPasswordEncrypted(session_id_)), expected.password);
    EXPECT_EQ(SessionGetAuthFailCount(session_id_), expected.auth_fail_count);
    for (const CORE::corestring& group : SessionGetTokenGroups(session_id_)) {
      EXPECT_NE(group, alice_sid_);
    }
  }

  std::shared_ptr<testing::CallBackInLogon> accounts_;
  std::string alice_sid_;
  std::string bob_sid_;
  CORE::corestring second_cookie_;
  std::string second_answer_;
};

struct SecondClient {
  const char* name;
  const char* user;  // empty: the second client only takes the row
  const char* password;
};

// The first client's logon succeeded; its sign-in waits in the "ListSessions" exchange of the
// session limit check while the second client takes the row, or takes it and signs in as bob.
TEST_F(SignInRaceTest, RowTakenDuringTheAgentExchangeIsNotSignedInForTheFirstClient) {
  const SecondClient cases[] = {{"takes the row", "", ""}, {"signs in as bob", "bob", "Bob-Pw-1"}};
  for (const SecondClient& second : cases) {
    SCOPED_TRACE(second.name);
    FillTheTableAroundTheFirstClient();
    // The hook runs on the agent's thread while the first client waits in its exchange.
    FakeDesktopManager::CallBackInNextListSessions(
        [&] { SecondClientArrives(second.user, second.password); });

    const std::string first_answer = SubmitPassword("alice", "Alice-Pw-1");

    EXPECT_EQ(first_answer, kSessionGone);
    if (*second.user == '\0') {
      ExpectTheSecondClientKeepsItsRow({SessionState::kAllocated, "", "", "", 0});
    } else {
      EXPECT_NE(second_answer_.find("<result>ok</result>"), std::string::npos) << second_answer_;
      ExpectTheSecondClientKeepsItsRow(
          {SessionState::kAuthenticated, bob_sid_, "bob", "Bob-Pw-1", 0});
      EXPECT_EQ(SessionGetTokenGroups(session_id_).front(), bob_sid_);
    }
  }
}

// The first client's sign-in waits in its logon while the second client takes the row: neither
// the ending of a failed attempt nor that of an accepted one may write to it.
TEST_F(SignInRaceTest, RowTakenDuringTheLogonIsNotWrittenForTheFirstClient) {
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    int earlier_failures;
  };
  const Case cases[] = {
      {"accepted logon", "alice", "Alice-Pw-1", 0},
      {"third failed attempt", "alice", "wrong", 2},
      {"password must change", "carol", "Carol-Pw-1", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FillTheTableAroundTheFirstClient();
    for (int i = 0; i < c.earlier_failures; ++i) SessionIncrementAuthFailCount(session_id_);
    // The logon runs on the first client's thread; the second client comes on another one.
    accounts_->CallBackInNextLogon(
        [&] { std::thread([&] { SecondClientArrives("", ""); }).join(); });

    EXPECT_EQ(SubmitPassword(c.user, c.password), kSessionGone);

    ExpectTheSecondClientKeepsItsRow({SessionState::kAllocated, "", "", "", 0});
  }
}

// Without a second client the same sign-ins end as they always do.
TEST_F(SignInRaceTest, RowKeptByTheFirstClientIsSignedIn) {
  FillTheTableAroundTheFirstClient();
  FakeDesktopManager::CallBackInNextListSessions([] { platform::AdvanceClock(2); });

  const std::string answer = SubmitPassword("alice", "Alice-Pw-1");

  EXPECT_NE(answer.find("<user-sid>" + alice_sid_ + "</user-sid><result>ok</result>"),
            std::string::npos)
      << answer;
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAuthenticated);
  EXPECT_EQ(SessionGetSid(session_id_), alice_sid_);
  EXPECT_EQ(SessionGetUserName(session_id_), "alice");
  EXPECT_EQ(SessionGetTokenGroups(session_id_).front(), alice_sid_);
}

}  // namespace
}  // namespace xmlapi
