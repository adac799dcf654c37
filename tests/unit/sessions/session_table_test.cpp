// The table's life cycle: allocation order, look-up by cookie, expiry and freeing.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "session_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_timeouts.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;

// Allocates every row that is still free.
void FillTable() {
  corestring cookie;
  // SessionAllocate returns kNoSession once no row is free or reusable; the cookie is overwritten
  // on each call and discarded.
  while (SessionAllocate(&cookie) != kNoSession) {
  }
}

class SessionTableTest : public SessionTest {};

TEST_F(SessionTableTest, CookiesAreDistinctGuidsWithoutDashes) {
  std::set<std::string> cookies;
  for (int i = 0; i < 50; ++i) {
    corestring cookie;
    int id = Allocate(&cookie);
    // On a fresh table rows are handed out in index order, so the i-th allocation gets row i; the
    // set proves all 50 cookies differ.
    EXPECT_EQ(id, i);
    EXPECT_EQ(cookie.size(), 32u);
    EXPECT_EQ(cookie.find('-'), std::string::npos);
    EXPECT_EQ(SessionGetCookie(id), cookie);
    cookies.insert(cookie);
  }
  EXPECT_EQ(cookies.size(), 50u);
}

TEST_F(SessionTableTest, FullTableAnswersMinusOneButStillMakesACookie) {
  FillTable();
  corestring cookie;
  // Even when no row is left a 32-character cookie is written, and that cookie finds nothing; the
  // last row staying allocated shows the failed call took nothing.
  EXPECT_EQ(SessionAllocate(&cookie), kNoSession);
  EXPECT_EQ(cookie.size(), 32u);
  EXPECT_EQ(SessionGetID(cookie), kNoSession);
  EXPECT_EQ(SessionGetState(kSessionCount - 1), SessionState::kAllocated);
}

// Free rows first, then expired signed-in rows, then lapsed allocations; lowest index first in
// each group.
TEST_F(SessionTableTest, AllocationPrefersFreeThenExpiredAuthenticatedThenLapsedAllocated) {
  FillTable();
  SetSetting(kSessionTimeout, "1");
  // Rows 4 and 3 sign in under a one-minute timeout, so they expire 60 seconds on; signing in 4
  // before 3 shows that the index, not the sign-in order, picks between them.
  SessionSetAuthenticated(4, "m");
  SessionSetAuthenticated(3, "m");
  SetSetting(kSessionTimeout, "600");
  // Row 0 and rows 5 onward sign in under 600 minutes and stay valid; rows 1 and 2 are only
  // allocated and lapse after 900 seconds.
  for (int id = 5; id < kSessionCount; ++id) SessionSetAuthenticated(id, "m");
  SessionSetAuthenticated(0, "m");
  // Rows 1 and 2 stay allocated without signing in.
  platform::AdvanceClock(901);
  // Freed in reverse order, yet 6 is still taken before 7.
  SessionFree(7);
  SessionFree(6);

  std::vector<int> taken;
  corestring cookie;
  // Allocating until kNoSession yields free rows 6, 7, then expired 3, 4, then lapsed 1, 2; row 0
  // and rows 5 onward are never taken.
  for (int id; (id = SessionAllocate(&cookie)) != kNoSession;) taken.push_back(id);
  EXPECT_EQ(taken, (std::vector<int>{6, 7, 3, 4, 1, 2}));
}

struct ExpiryCase {
  const char* name;
  std::optional<const char*> session_timeout;  // at sign-in; nullopt: the default
  bool sign_in;
  std::optional<const char*> session_timeout_later;  // written after sign-in
  int64_t advance;
  bool found;                // SessionGetID still finds the row
  // Rows that are not signed in report -1 and rows that never lapse report 0, which is why the
  // test equates authenticated with remaining >= 0.
  int64_t remaining;         // SessionGetTimeRemaining
  bool taken_by_allocation;  // the next allocation of a full table reuses the row
};

class SessionExpiryTest : public SessionTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(SessionExpiryTest, RowLapsesAtItsBoundary) {
  const ExpiryCase& c = GetParam();
  if (c.session_timeout) SetSetting(kSessionTimeout, *c.session_timeout);
  corestring cookie;
  int id = Allocate(&cookie);
  // A fresh table gives row 0, and that row is the only one the full-table allocation below can
  // reuse.
  ASSERT_EQ(id, 0);
  if (c.sign_in) SessionSetAuthenticated(id, "windows-password");
  if (c.session_timeout_later) SetSetting(kSessionTimeout, *c.session_timeout_later);
  platform::AdvanceClock(c.advance);

  EXPECT_EQ(SessionGetID(cookie), c.found ? id : kNoSession);
  EXPECT_EQ(SessionGetTimeRemaining(id), c.remaining);
  EXPECT_EQ(SessionIsAuthenticated(id), c.remaining >= 0);

  // The other rows are allocated now, so they have not lapsed.
  for (int other = 1; other < kSessionCount; ++other) ASSERT_EQ(Allocate(), other);
  corestring next;
  EXPECT_EQ(SessionAllocate(&next), c.taken_by_allocation ? id : kNoSession);
  if (c.taken_by_allocation) {
    EXPECT_EQ(SessionGetID(cookie), kNoSession);
  }
}

// Session timeout values are minutes: "1" expires at 60 s, the default and negatives at 36,000 s,
// and "0" never lapses; an unsigned row is kept through 900 s. Writing "0" after sign-in keeps a
// lapsed row alive, but writing "600" later leaves the 60-second expiry in place.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, SessionExpiryTest,
    ::testing::Values(
        ExpiryCase{"AllocatedFor900sIsKept", {}, false, {}, 900, true, -1, false},
        ExpiryCase{"AllocatedFor901sLapses", {}, false, {}, 901, false, -1, true},
        ExpiryCase{"OneMinuteAt59s", "1", true, {}, 59, true, 1, false},
        ExpiryCase{"OneMinuteAtExactly60s", "1", true, {}, 60, false, -1, true},
        ExpiryCase{"DefaultTenHoursAt35999s", {}, true, {}, 35999, true, 1, false},
        ExpiryCase{"DefaultTenHoursAt36000s", {}, true, {}, 36000, false, -1, true},
        ExpiryCase{"NegativeActsAs600MinutesAt35999s", "-3", true, {}, 35999, true, 1, false},
        ExpiryCase{"NegativeActsAs600MinutesAt36000s", "-3", true, {}, 36000, false, -1, true},
        ExpiryCase{"ZeroNeverLapses", "0", true, {}, 10 * 365 * 86400, true, 0, false},
        ExpiryCase{"ZeroSetLaterKeepsLapsedSessionAlive", "1", true, "0", 3600, true, 0, false},
        ExpiryCase{"LongerTimeoutLaterDoesNotMoveExpiry", "1", true, "600", 60, false, -1, true}),
    [](const ::testing::TestParamInfo<ExpiryCase>& info) { return info.param.name; });

TEST_F(SessionTableTest, GetIdFindsFreedRowButNotEmptyOrUnknownCookies) {
  corestring cookie;
  int id = Allocate(&cookie);
  SessionSetAuthenticated(id, "m");
  SessionFree(id);
  EXPECT_EQ(SessionGetState(id), SessionState::kFree);
  // A freed row keeps its cookie, so the look-up still finds it although it is no longer signed
  // in.
  EXPECT_EQ(SessionGetID(cookie), id);
  EXPECT_FALSE(SessionIsAuthenticated(id));

  EXPECT_EQ(SessionGetID(""), kNoSession);
  // A free row that was never used has an empty cookie; an empty cookie must not find it.
  EXPECT_EQ(SessionGetState(1), SessionState::kFree);
  // Dropping the first character of a real cookie gives a near miss that must not match.
  EXPECT_EQ(SessionGetID(corestring(cookie).erase(0, 1)), kNoSession);
}

// What the look-up says of every row it considers, and of a cookie that finds none.
TEST_F(SessionTableTest, GetIdLogsWhatItFinds) {
  enum Row { kNone, kAllocated, kSignedIn };
  struct Case {
    const char* name;
    Row row;                         // the row 0 the cookie names
    int64_t advance;                 // seconds that pass before the look-up
    bool ask_empty;                  // look up an empty cookie instead of the row's
    std::vector<std::string> lines;  // in this order
    std::vector<std::string> absent;
  };
  const Case kCases[] = {
      {"empty cookie", kAllocated, 0, true, {"SessionGetID -1"}, {"Session not found"}},
      {"unknown cookie", kNone, 0, false, {"Session not found"}, {"SessionGetID -1"}},
      {"allocated row",
       kAllocated,
       900,
       false,
       {"Found session match - sessionId=0", "Session with sessionId=0 is allocated",
        "Session with sessionId=0 found"},
       {"Session not found"}},
      {"allocated row past its 900 seconds",
       kAllocated,
       901,
       false,
       {"Found session match - sessionId=0", "Session with sessionId=0 is allocated",
        "Session with sessionId=0 timed out", "Session not found"},
       {"Session with sessionId=0 found"}},
      {"signed-in row past its expiry",
       kSignedIn,
       60,
       false,
       {"Found session match - sessionId=0", "Authenticated session with sessionId=0 timed out",
        "Session not found"},
       {"Session with sessionId=0 found"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionTableResetForTest();
    // Each case resets the table and pins the clock again because the cases share one fixture and
    // earlier cases advanced the clock.
    platform::SetClockForTest(kStartTime);
    SetSetting(kSessionTimeout, "1");
    // The initial cookie has a dash and is not 32 characters long, so in the kNone case it names
    // no row.
    corestring cookie = "never-allocated";
    if (c.row != kNone) {
      ASSERT_EQ(Allocate(&cookie), 0);
    }
    if (c.row == kSignedIn) SessionSetAuthenticated(0, "windows-password");
    platform::AdvanceClock(c.advance);
    LogCapture log;
    SessionGetID(c.ask_empty ? corestring() : cookie);
    // Each pair of consecutive expected lines must appear in order; the first line is also checked
    // alone so a one-line case is still tested.
    for (size_t i = 1; i < c.lines.size(); ++i) {
      EXPECT_TRUE(log.InOrder(c.lines[i - 1], c.lines[i])) << log.Text();
    }
    EXPECT_TRUE(log.Contains(c.lines.front())) << log.Text();
    for (const std::string& line : c.absent) EXPECT_FALSE(log.Contains(line)) << line;
  }
}

TEST_F(SessionTableTest, CookieComparisonIsExactAndAnyCookieIsHarmless) {
  corestring cookie;
  int id = Allocate(&cookie);
  corestring lower = cookie;
  // Lowering must change the cookie, which holds only if it has uppercase letters; the ASSERT
  // stops the test otherwise.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  ASSERT_NE(lower, cookie);
  EXPECT_EQ(SessionGetID(lower), kNoSession);

  // A megabyte-long string, printf conversion specifiers, an embedded NUL, bytes outside ASCII,
  // and the cookie with a character added or removed must all find nothing, and the real cookie
  // must still find its row afterward.
  const std::vector<corestring> hostile = {
      corestring(1 << 20, 'A'),   corestring("%s%s%n%x"), corestring(std::string("a\0b", 3)),
      corestring("\xff\xfe\x80"), cookie + "x",           corestring(cookie).substr(0, 31)};
  for (const corestring& text : hostile) EXPECT_EQ(SessionGetID(text), kNoSession);
  EXPECT_EQ(SessionGetID(cookie), id);
}

TEST_F(SessionTableTest, SetAuthenticatedOnlyActsOnAllocatedRows) {
  SetSetting(kSessionTimeout, "1");
  int id = AllocateSignedIn("first");
  platform::AdvanceClock(30);
  // A second sign-in on an authenticated row changes neither method nor expiry: 30 seconds into a
  // one-minute timeout, 30 remain.
  SessionSetAuthenticated(id, "second");
  EXPECT_EQ(SessionGetAuthMethod(id), "first");
  EXPECT_EQ(SessionGetTimeRemaining(id), 30);  // expiry not moved

  int freed = Allocate();
  SessionFree(freed);
  // Signing in a freed row is ignored as well; it stays free with no method.
  SessionSetAuthenticated(freed, "m");
  EXPECT_EQ(SessionGetState(freed), SessionState::kFree);
  EXPECT_EQ(SessionGetAuthMethod(freed), "");
}

TEST_F(SessionTableTest, NumbersThatNameNoRowAreRefusedEverywhere) {
  // kNoSession, a negative number, the first number past the table and a large value are each
  // refused: getters return empty, -1, 0 or false and setters change nothing.
  for (int id : {kNoSession, -7, kSessionCount, 1 << 30}) {
    EXPECT_EQ(SessionGetTimeRemaining(id), -1);
    EXPECT_FALSE(SessionIsAuthenticated(id));
    SessionSetAuthenticated(id, "m");
    SessionFree(id);
    SessionSetHost(id, "h");
    EXPECT_EQ(SessionGetHost(id), "");
    EXPECT_EQ(SessionIncrementAuthFailCount(id), 0);
    EXPECT_FALSE(SessionIsIdle(id));
  }
}

// A row handed to a new client carries nothing of the client before it.
TEST_F(SessionTableTest, TakenRowStartsOver) {
  corestring old_cookie;
  int id = Allocate(&old_cookie);
  SessionSetLocationId(id, "loc");
  SessionSetLaunchType(id, "DESKTOP");
  SessionSetLaunchProtocol(id, "RDP");
  SessionSetSsoCredentialsType(id, "wsAuth_LogonSmartcard");
  SessionSetChannelBindingToken(id, "cbt");
  SessionSetClientCertificateUpn(id, "u@example.test");
  SessionSetCloudSignInNonce(id, "nonce");
  SessionSetSmartCardUserAuthorized(id, true);
  SessionAddClientFeature(id, "lastUserActivity");
  SessionAddAuthType(id, "gssapi-v2");
  SessionAddIconHash(id, "hash");
  SessionIncrementAuthFailCount(id);
  SessionSetPasswordEncrypted(id, "protected");
  SessionSetAuthenticated(id, "windows-password");
  SessionSetSsoLocked(id, true);
  // Every per-row field has been set and the row signed in and locked before it is freed and
  // handed to a new client.
  SessionFree(id);
  platform::AdvanceClock(5);

  corestring cookie;
  ASSERT_EQ(SessionAllocate(&cookie), id);
  EXPECT_EQ(SessionGetState(id), SessionState::kAllocated);
  EXPECT_EQ(SessionGetCookie(id), cookie);
  EXPECT_EQ(SessionGetID(old_cookie), kNoSession);
  for (const corestring& field :
       {SessionGetLocationId(id), SessionGetLaunchType(id), SessionGetLaunchProtocol(id),
        SessionGetSsoCredentialsType(id), SessionGetChannelBindingToken(id),
        SessionGetClientCertificateUpn(id), SessionGetCloudSignInNonce(id),
        SessionGetAuthMethod(id), SessionGetPasswordEncrypted(id)}) {
    EXPECT_EQ(field, "");
  }
  EXPECT_FALSE(SessionIsSmartCardUserAuthorized(id));
  EXPECT_FALSE(SessionHasClientFeature(id, "lastUserActivity"));
  EXPECT_FALSE(SessionHasAuthType(id, "gssapi-v2"));
  EXPECT_FALSE(SessionHasIconHash(id, "hash"));
  EXPECT_FALSE(SessionIsSsoLocked(id));
  EXPECT_EQ(SessionGetAuthFailCount(id), 0);
  // The last-activity time starts at the moment of reallocation, kStartTime + 5, rather than
  // keeping the old value.
  EXPECT_EQ(SessionGetLastUserActivity(id), kStartTime + 5);
}

}  // namespace
}  // namespace xmlapi::testing
