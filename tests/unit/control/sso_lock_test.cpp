/*
 * Tests the SSO lock. The authentication-status reply reports locked or unlocked and the seconds
 * left before the lock. do-lock drops the cached credentials and disconnects this client's
 * application sessions, and the session poll locks an idle user the same way. do-unlock answers
 * with a sign-in screen that depends on the broker version. Time moves with platform::AdvanceClock
 * from the pinned start, and the fake DesktopManager records disconnects and unlock requests. A
 * final test checks that the dispatcher refuses every one of these requests for a client that has
 * not signed in.
 */
#include "xmlapi/control/sso_lock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/control/control_test_env.h"
#include "xmlapi/control/unlock_all_sessions.h"
#include "xmlapi/control/user_activity.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_poll.h"

namespace xmlapi::testing {
namespace {

// The exact reply once the credentials are gone: unlock-all-sessions fails with empty messages.
constexpr const char* kUnlockFailed =
    "<unlock-all-sessions><result>error</result><error-code>UNLOCK_ALL_SESSIONS_ERROR</error-code>"
    "<error-message/><user-message/></unlock-all-sessions>";

// The expected status reply, e.g. Status("unlocked", 800) for a user last active 100 s ago under
// the default 900 s limit.
std::string Status(const std::string& sso, int seconds) {
  return "<authentication-status><result>ok</result><sso>" + sso + "</sso><time-to-sso-lock>" +
         std::to_string(seconds) + "</time-to-sso-lock></authentication-status>";
}

class SsoLockTest : public ControlTest {};

struct StatusCase {
  const char* label;
  bool declares_activity;       // the client declared the "lastUserActivity" feature
  const char* user_idle;        // userIdleTimeout, "" for the default 900
  const char* session_timeout;  // sessionTimeout in minutes, "" for the default 600
  int64_t inactive;             // seconds since the user's last activity
  const char* sso;
  int time_to_lock;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.label; }

// Time to lock is the idle limit minus the inactive seconds, never below 0: 900 - 100 = 800 and 60
// - 30 = 30. Past the limit a grace keeps the session unlocked: 905 s is still unlocked, while 910
// s locks. A limit of -1 never locks and always counts 0.
const StatusCase kStatusCases[] = {
    {"active 100 s ago", true, "", "", 100, "unlocked", 800},
    {"active just now", true, "", "", 0, "unlocked", 900},
    {"past the limit, within the grace", true, "", "", 905, "unlocked", 0},
    {"limit plus grace reached", true, "", "", 910, "locked", 0},
    {"active 1000 s ago", true, "", "", 1000, "locked", 0},
    {"no idle limit", true, "-1", "", 100000, "unlocked", 0},
    {"short idle limit", true, "60", "", 30, "unlocked", 30},
    // Without the feature the session timeout decides idleness; the answer still counts down
    // the user idle timeout.
    {"undeclared, within the session timeout", false, "", "", 1000, "unlocked", 0},
    {"undeclared, past a one-minute session timeout", false, "", "1", 70, "locked", 0},
    {"undeclared, session timeout 0 never idles", false, "", "0", 100000, "unlocked", 0},
};

class StatusTest : public SsoLockTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(StatusTest, LocksAnIdleUserAndCountsDown) {
  const StatusCase& c = GetParam();
  // Only non-empty fields are written, so an empty field keeps the default named in the case
  // table.
  if (*c.user_idle != '\0') SetSetting("userIdleTimeout", c.user_idle);
  if (*c.session_timeout != '\0') SetSetting("sessionTimeout", c.session_timeout);
  int id = SignIn();
  // Without this feature the idle decision follows the session timeout instead, as the undeclared
  // cases show.
  if (c.declares_activity) SessionAddClientFeature(id, "lastUserActivity");
  // Measured from sign-in: with 0 seconds added the countdown is the full 900.
  platform::AdvanceClock(c.inactive);
  EXPECT_EQ(Run(ProcessClientGetAuthenticationStatusRequest, "<get-authentication-status/>", id),
            Status(c.sso, c.time_to_lock));
  // The status request itself must set the session's lock flag, since nothing else runs between
  // sign-in and this check.
  EXPECT_EQ(SessionIsSsoLocked(id), std::string(c.sso) == "locked");
  // Locking here drops nothing and disconnects nothing.
  EXPECT_FALSE(SessionGetPasswordEncrypted(id).empty());
  EXPECT_TRUE(FakeDesktopManager::Disconnected().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, StatusTest, ::testing::ValuesIn(kStatusCases));

TEST_F(SsoLockTest, LockDisconnectsThisClientsApplicationsAndDropsTheCredentials) {
  CORE::corestring cookie;
  int id = SignIn(kUserSid, "windows-password", &cookie);
  // A cached PIN as well, so the test shows do-lock drops both credentials.
  SessionSetSmartCardPinEncrypted(id, protectCredential("123456"));
  // Sessions 2 and 3 carry this client's cookie and 4 another client's; only the application
  // session with this cookie, 3, may be disconnected, while desktop 2 stays.
  FakeDesktopManager::AddSession("2", kUserSid, "DESKTOP", "Connected", cookie);
  FakeDesktopManager::AddSession("3", kUserSid, "APPLICATION", "Connected", cookie);
  FakeDesktopManager::AddSession("4", kUserSid, "APPLICATION", "Connected", "another-client");
  LogCapture log;
  // The reply element is lock, not do-lock.
  EXPECT_EQ(Run(ProcessClientDoLockRequest, "<do-lock/>", id), "<lock><result>ok</result></lock>");
  EXPECT_TRUE(log.Contains("Processing do-lock"));
  EXPECT_EQ(FakeDesktopManager::Disconnected(), std::vector<std::string>{"3"});
  EXPECT_TRUE(SessionGetPasswordEncrypted(id).empty());
  EXPECT_TRUE(SessionGetSmartCardPinEncrypted(id).empty());
  EXPECT_TRUE(SessionIsSsoLocked(id));
  EXPECT_EQ(Run(ProcessClientGetAuthenticationStatusRequest, "<get-authentication-status/>", id),
            Status("locked", 0));
  // With the password dropped, unlock-all-sessions fails and sends no UnlockSession.
  EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id), kUnlockFailed);
  EXPECT_TRUE(FakeDesktopManager::RequestsOf("UnlockSession").empty());
}

// The session poll's lock and the requests agree: once the poll finds the user inactive,
// the status reads locked, activity reports no longer unlock it, and nothing is unlocked with
// the dropped password.
TEST_F(SsoLockTest, ThePollsLockHoldsUntilTheUserSignsInAgain) {
  int id = SignIn();
  SessionAddClientFeature(id, "lastUserActivity");
  // UnlockSession would succeed if sent, so the empty request list at the end shows the handler
  // chose not to send it.
  FakeDesktopManager::SetAnswer("UnlockSession", CORE::PropertyBag());
  // 909 s is still inside the limit plus grace, so the poll leaves the session unlocked while the
  // status already counts 0 seconds left.
  platform::AdvanceClock(909);
  SessionIdleHandler();
  EXPECT_EQ(Run(ProcessClientGetAuthenticationStatusRequest, "<get-authentication-status/>", id),
            Status("unlocked", 0));
  // One more second reaches 910 s, where the poll locks the session and drops the password.
  platform::AdvanceClock(1);
  SessionIdleHandler();
  EXPECT_TRUE(SessionIsSsoLocked(id));
  EXPECT_TRUE(SessionGetPasswordEncrypted(id).empty());
  // An activity report is accepted with ok but must not lift a lock the poll has set.
  EXPECT_EQ(Run(ProcessClientSetLastUserActivityRequest,
                "<set-last-user-activity><last-user-activity>0</last-user-activity>"
                "</set-last-user-activity>",
                id),
            "<set-last-user-activity><result>ok</result></set-last-user-activity>");
  EXPECT_EQ(Run(ProcessClientGetAuthenticationStatusRequest, "<get-authentication-status/>", id),
            Status("locked", 0));
  EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id), kUnlockFailed);
  EXPECT_TRUE(FakeDesktopManager::RequestsOf("UnlockSession").empty());
}

TEST_F(SsoLockTest, UnlockAnswersTheSignInScreenFromVersionEleven) {
  int id = SignIn();
  // A name holding < and & checks that the screen escapes it as &lt; and &amp;.
  SessionSetUserName(id, "al<ice&");
  // Below version 11 the reply is a plain ok with no screen.
  EXPECT_EQ(Run(ProcessClientDoUnlock, "<do-unlock/>", id, BrokerDocument("<do-unlock/>", "10.0")),
            "<unlock><result>ok</result></unlock>");
  const std::string screen =
      "<unlock><result>ok</result><authentication><screen><name>windows-password</name><params>"
      "<param><name>username</name><readonly/><values><value>al&lt;ice&amp;</value></values>"
      "</param><param><name>domain</name><readonly/><values><value>EXAMPLE</value></values>"
      "</param></params></screen></authentication></unlock>";
  EXPECT_EQ(Run(ProcessClientDoUnlock, "<do-unlock/>", id, BrokerDocument("<do-unlock/>", "11.0")),
            screen);
  // A document without a readable version counts as the newest.
  EXPECT_EQ(Run(ProcessClientDoUnlock, "<do-unlock/>", id, "<broker><do-unlock/></broker>"),
            screen);
}

TEST_F(SsoLockTest, UnlockScreenFollowsTheSignInMethodAndCacheTimeout) {
  CORE::corestring cookie;
  // Signed in with Cert-Auth; the screen name must come back in lower case as cert-auth.
  int id = SignIn(kUserSid, "Cert-Auth", &cookie);
  // The policy value must reach the client as a clientCredentialCacheTimeout param, the last one
  // in the screen.
  SetPolicy("ClientCredentialCacheTimeout", "30");
  LogCapture log;
  std::string answer = Post("<do-unlock/>", cookie, "14.0");
  EXPECT_TRUE(log.Contains("Processing do-unlock"));
  EXPECT_NE(answer.find("<screen><name>cert-auth</name>"), std::string::npos) << answer;
  EXPECT_NE(answer.find("</param><param><name>clientCredentialCacheTimeout</name><values><value>30"
                        "</value></values></param></params>"),
            std::string::npos)
      << answer;
  (void)id;
}

TEST_F(SsoLockTest, TheDispatcherGatesEveryLockRequest) {
  CORE::corestring cookie;
  // Allocated without sign-in. Each of the five elements must be answered NOT_AUTHENTICATED under
  // its reply name, which for three of them (lock, unlock, authentication-status) differs from the
  // request name.
  ASSERT_NE(SessionAllocate(&cookie), kNoSession);
  std::string answer = Post(
      "<do-lock/><do-unlock/><get-authentication-status/><set-last-user-activity/>"
      "<unlock-all-sessions/>",
      cookie);
  for (const char* tag : {"lock", "unlock", "authentication-status", "set-last-user-activity",
                          "unlock-all-sessions"}) {
    EXPECT_NE(answer.find("<" + std::string(tag) +
                          "><result>error</result><error-code>NOT_AUTHENTICATED</error-code>"),
              std::string::npos)
        << tag << ": " << answer;
  }
}

}  // namespace
}  // namespace xmlapi::testing
