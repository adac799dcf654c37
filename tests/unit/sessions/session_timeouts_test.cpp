// Timeout settings and what follows from them: client idleness and user idleness.

#include "xmlapi/sessions/session_timeouts.h"

#include <limits>
#include <optional>
#include <string>

#include "session_test_env.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {
namespace {

struct TimeoutCase {
  const char* name;
  std::optional<const char*> value;   // under the plug-in's key
  std::optional<const char*> policy;  // under the policy key
  int64_t seconds;
};

class SessionTimeoutTest : public SessionTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(SessionTimeoutTest, ReadsUnitsDefaultsAndLimits) {
  const TimeoutCase& c = GetParam();
  if (c.value) SetSetting(c.name, *c.value);
  if (c.policy) {
    // A policy value overrides the plug-in value: plug-in "5" with policy "7" reads as 420
    // seconds, seven minutes.
    ASSERT_TRUE(CORE::corestring(*c.policy).writeRegistry(
        std::string("HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\") +
        c.name));
  }
  EXPECT_EQ(SessionGetTimeout(c.name), c.seconds);
}

// kSessionTimeout is minutes, 36,000 s when missing, negative or not a number, and "0" kept; the
// largest 32-bit value times 60 is returned whole. kUserIdleTimeout is seconds with default 900
// and -1 kept; kClientSessionTimeout is seconds, default 36,000, raised to at least 300; the
// credential cache timeouts are minutes with default -1; an unknown name reads 0 even when set.
INSTANTIATE_TEST_SUITE_P(
    Settings, SessionTimeoutTest,
    ::testing::Values(
        TimeoutCase{kSessionTimeout, {}, {}, 36000}, TimeoutCase{kSessionTimeout, "1", {}, 60},
        TimeoutCase{kSessionTimeout, "0", {}, 0}, TimeoutCase{kSessionTimeout, "-1", {}, 36000},
        TimeoutCase{kSessionTimeout, "soon", {}, 36000},
        TimeoutCase{kSessionTimeout, "2147483647", {}, 2147483647LL * 60},
        TimeoutCase{kSessionTimeout, "5", "7", 420}, TimeoutCase{kUserIdleTimeout, {}, {}, 900},
        TimeoutCase{kUserIdleTimeout, "-1", {}, -1}, TimeoutCase{kUserIdleTimeout, "45", {}, 45},
        TimeoutCase{kClientSessionTimeout, {}, {}, 36000},
        TimeoutCase{kClientSessionTimeout, "100", {}, 300},
        TimeoutCase{kClientSessionTimeout, "301", {}, 301},
        TimeoutCase{kClientCredentialCacheTimeout, {}, {}, -1},
        TimeoutCase{kClientCredentialCacheTimeout, "2", {}, 120},
        TimeoutCase{kClientCredentialCacheTimeoutApplication, {}, {}, -1},
        TimeoutCase{kClientCredentialCacheTimeoutApplication, "3", {}, 180},
        TimeoutCase{"noSuchTimeout", "50", {}, 0}));

// The setting is not cached: a write between two calls shows at the next call.
TEST_F(SessionTest, TimeoutIsReadAfreshAtEveryUse) {
  SetSetting(kUserIdleTimeout, "10");
  EXPECT_EQ(SessionGetTimeout(kUserIdleTimeout), 10);
  SetSetting(kUserIdleTimeout, "20");
  EXPECT_EQ(SessionGetTimeout(kUserIdleTimeout), 20);
}

struct ClientIdleCase {
  std::optional<const char*> client_session_timeout;
  int64_t silence;
  bool idle;
};

class ClientIdleTest : public SessionTest, public ::testing::WithParamInterface<ClientIdleCase> {};

TEST_P(ClientIdleTest, IdleOnlyAfterTheClientSessionTimeout) {
  const ClientIdleCase& c = GetParam();
  if (c.client_session_timeout) SetSetting(kClientSessionTimeout, *c.client_session_timeout);
  int id = Allocate();
  platform::AdvanceClock(1000);
  SessionUpdateLastRequestTime(id);  // the last request, not the allocation, counts
  platform::AdvanceClock(c.silence);
  EXPECT_EQ(SessionIsIdle(id), c.idle);
}

// A client timeout of "100" is raised to 300, so idleness begins at 301 seconds of silence; with
// no setting the limit is 36,000 seconds.
INSTANTIATE_TEST_SUITE_P(Silence, ClientIdleTest,
                         ::testing::Values(ClientIdleCase{"100", 300, false},
                                           ClientIdleCase{"100", 301, true},
                                           ClientIdleCase{{}, 36000, false},
                                           ClientIdleCase{{}, 36001, true}));

TEST_F(SessionTest, FreeRowIsNeverIdle) {
  int id = Allocate();
  SessionFree(id);
  platform::AdvanceClock(100000);
  // A freed row is not idle even after 100,000 seconds without a request.
  EXPECT_FALSE(SessionIsIdle(id));
}

struct UserIdleCase {
  const char* name;
  bool reports_activity;  // the client declared "lastUserActivity"
  std::optional<const char*> user_idle_timeout;
  std::optional<const char*> session_timeout;
  int64_t inactive;
  bool sso_locked;
  bool idle;
};

class UserIdleTest : public SessionTest, public ::testing::WithParamInterface<UserIdleCase> {};

TEST_P(UserIdleTest, IdleAtTheLimitPlusTenSeconds) {
  const UserIdleCase& c = GetParam();
  if (c.user_idle_timeout) SetSetting(kUserIdleTimeout, *c.user_idle_timeout);
  if (c.session_timeout) SetSetting(kSessionTimeout, *c.session_timeout);
  int id = Allocate();
  // The feature is added in uppercase yet still selects the user idle limit in the cases below, so
  // feature names match without regard to case.
  if (c.reports_activity) SessionAddClientFeature(id, "LASTUSERACTIVITY");
  SessionSetAuthenticated(id, "m");
  SessionSetSsoLocked(id, c.sso_locked);
  // The value is seconds of inactivity, stored as the current time minus that value, as the next
  // check confirms.
  SessionSetLastUserActivity(id, c.inactive);
  EXPECT_EQ(SessionGetLastUserActivity(id), kStartTime - c.inactive);
  EXPECT_EQ(SessionIsUserIdle(id), c.idle);
}

// With the feature, idle needs the user idle limit plus ten (910 s for 900); without it the
// session timeout plus ten applies (70 s for one minute); a -1 limit, a never-lapsing session and
// an already locked user are never idle.
INSTANTIATE_TEST_SUITE_P(
    Inactivity, UserIdleTest,
    ::testing::Values(
        UserIdleCase{"UserIdleTimeoutAt909s", true, "900", {}, 909, false, false},
        UserIdleCase{"UserIdleTimeoutAt910s", true, "900", {}, 910, false, true},
        UserIdleCase{"InfiniteUserIdleTimeout", true, "-1", {}, 1'000'000, false, false},
        UserIdleCase{"SessionTimeoutWithoutFeatureAt69s", false, "900", "1", 69, false, false},
        UserIdleCase{"SessionTimeoutWithoutFeatureAt70s", false, "900", "1", 70, false, true},
        UserIdleCase{"NeverLapsingSessionIsNeverIdle", false, {}, "0", 1'000'000, false, false},
        UserIdleCase{"LockedUserIsNotReportedAgain", true, "900", {}, 5000, true, false}),
    [](const ::testing::TestParamInfo<UserIdleCase>& info) { return info.param.name; });

TEST_F(SessionTest, OnlySignedInUsersCanBeIdle) {
  SetSetting(kUserIdleTimeout, "0");
  int id = Allocate();
  SessionAddClientFeature(id, "lastUserActivity");
  SessionSetLastUserActivity(id, 100);
  EXPECT_FALSE(SessionIsUserIdle(id));
  SessionSetAuthenticated(id, "m");
  // A zero user idle limit makes a signed-in user idle after 100 seconds, while the same row was
  // not idle before signing in.
  EXPECT_TRUE(SessionIsUserIdle(id));
}

TEST_F(SessionTest, ExtremeActivityReportsDoNotOverflow) {
  SetSetting(kUserIdleTimeout, "900");
  int id = Allocate();
  SessionAddClientFeature(id, "lastUserActivity");
  SessionSetAuthenticated(id, "m");
  // The extremes give the answers their sign implies: the largest inactivity is idle, and the
  // smallest, a moment far in the future, is not.
  SessionSetLastUserActivity(id, std::numeric_limits<int64_t>::max());
  EXPECT_TRUE(SessionIsUserIdle(id));
  SessionSetLastUserActivity(id, std::numeric_limits<int64_t>::min());
  EXPECT_FALSE(SessionIsUserIdle(id));
}

}  // namespace
}  // namespace xmlapi::testing
