/*
 * Runs the idle-handling pass over the session table against a fake desktop manager and checks
 * which client rows it frees, which users it locks and which remote sessions it disconnects. The
 * fixture installs the fake manager after the shared session setup and removes it before the
 * shared teardown. A remote session is tied to a client row only by the cookie passed to
 * AddRemoteSession. Tests move the pinned clock before each SessionIdleHandler call, so each
 * boundary is reached one second at a time.
 */
#include "xmlapi/sessions/session_poll.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "session_test_env.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::FakeDesktopManager;

using testing::SessionTest;

constexpr char kUserSid[] = "S-1-5-21-1-2-3-1001";

class SessionPollTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The fake is installed after the base setup and removed before the base teardown, the reverse
    // order, so it exists for every handler call a test makes.
    FakeDesktopManager::Install();
  }
  void TearDown() override {
    FakeDesktopManager::Remove();
    SessionTest::TearDown();
  }

  // A remote session of the user, connected through the client session with `cookie`.
  static void AddRemoteSession(const char* id, const char* type, const CORE::corestring& cookie) {
    // Every remote session belongs to kUserSid and starts "Connected"; only the cookie decides
    // which client row it is linked to.
    FakeDesktopManager::AddSession(id, kUserSid, type, "Connected", cookie);
  }
  static std::vector<std::string> Disconnected() { return FakeDesktopManager::Disconnected(); }

  // A signed-in client session of the user, with a cached password.
  static int SignedInClient(CORE::corestring* cookie) {
    // The cached password set here is the value the lock tests expect to be emptied, while the row
    // itself stays authenticated.
    int id = Allocate(cookie);
    SessionSetAuthenticated(id, "windows-password");
    SessionSetSid(id, kUserSid);
    SessionSetPasswordEncrypted(id, "protected-password");
    return id;
  }
};

TEST_F(SessionPollTest, InactiveUserIsLockedAtTheIdleLimitPlusTenSeconds) {
  SetSetting("userIdleTimeout", "900");
  CORE::corestring cookie;
  int id = SignedInClient(&cookie);
  SessionAddClientFeature(id, "lastUserActivity");
  SessionSetLastUserActivity(id, 0);
  // Only session 7 should be disconnected by the lock: 8 is linked to another client's cookie and
  // 9 is a DESKTOP session, which the lock leaves connected.
  AddRemoteSession("7", "APPLICATION", cookie);
  AddRemoteSession("8", "APPLICATION", "another client");
  AddRemoteSession("9", "DESKTOP", cookie);

  // 909 seconds is one short of the 900-second idle limit plus ten, so nothing happens yet; the
  // next one-second advance reaches 910 and triggers the lock.
  platform::AdvanceClock(909);
  SessionIdleHandler();
  EXPECT_FALSE(SessionIsSsoLocked(id));
  EXPECT_EQ(SessionGetPasswordEncrypted(id), "protected-password");
  EXPECT_TRUE(Disconnected().empty());

  platform::AdvanceClock(1);
  SessionIdleHandler();
  EXPECT_TRUE(SessionIsSsoLocked(id));
  EXPECT_EQ(SessionGetPasswordEncrypted(id), "");
  EXPECT_EQ(Disconnected(), std::vector<std::string>{"7"});
  EXPECT_EQ(SessionGetState(id), SessionState::kAuthenticated);  // the client session stays

  // Locked: not reported as inactive again.
  platform::AdvanceClock(900);
  SessionIdleHandler();
  // Disconnected() accumulates across calls, so an unchanged single entry means this pass
  // disconnected nothing.
  EXPECT_EQ(Disconnected(), std::vector<std::string>{"7"});
}

TEST_F(SessionPollTest, SmartCardPinSurvivesTheLock) {
  SetSetting("userIdleTimeout", "60");
  // A null cookie pointer is accepted because Allocate then writes the cookie into a local it
  // discards.
  int id = SignedInClient(nullptr);
  SessionAddClientFeature(id, "lastUserActivity");
  SessionSetSmartCardPinEncrypted(id, "protected-pin");
  // 70 seconds passes the 60-second limit plus ten; the lock clears the cached password but the
  // smart-card PIN is expected to remain.
  platform::AdvanceClock(70);
  SessionIdleHandler();
  EXPECT_TRUE(SessionIsSsoLocked(id));
  EXPECT_EQ(SessionGetSmartCardPinEncrypted(id), "protected-pin");
}

TEST_F(SessionPollTest, SilentClientIsFreedAndItsRemoteSessionsDisconnected) {
  CORE::corestring cookie;
  int id = SignedInClient(&cookie);
  // The last request time, not the allocation, starts the silence that the client timeout counts.
  SessionUpdateLastRequestTime(id);
  AddRemoteSession("3", "DESKTOP", cookie);
  AddRemoteSession("4", "APPLICATION", cookie);
  AddRemoteSession("5", "DESKTOP", "another client");

  // 36,000 seconds is the default ten-hour client timeout: the row survives at exactly that mark
  // and is freed one second later.
  platform::AdvanceClock(36'000);
  SessionIdleHandler();
  EXPECT_NE(SessionGetState(id), SessionState::kFree);
  EXPECT_TRUE(Disconnected().empty());

  platform::AdvanceClock(1);
  SessionIdleHandler();
  EXPECT_EQ(SessionGetState(id), SessionState::kFree);
  EXPECT_EQ(Disconnected(), (std::vector<std::string>{"3", "4"}));  // desktops first
  // A freed row keeps its cookie: the client that comes back is simply not signed in.
  EXPECT_EQ(SessionGetID(cookie), id);
}

TEST_F(SessionPollTest, ClientThatNeverSignedInIsFreedAfterTheClientTimeout) {
  SetSetting("clientSessionTimeout", "300");
  int id = Allocate();
  int other = Allocate();
  // At exactly the 300-second client timeout the row is kept; the request on `other` restarts its
  // count, so the next second frees only `id`.
  platform::AdvanceClock(300);
  SessionUpdateLastRequestTime(other);
  SessionIdleHandler();
  EXPECT_EQ(SessionGetState(id), SessionState::kAllocated);

  platform::AdvanceClock(1);
  SessionIdleHandler();
  EXPECT_EQ(SessionGetState(id), SessionState::kFree);
  EXPECT_EQ(SessionGetState(other), SessionState::kAllocated);
}

TEST_F(SessionPollTest, PollThreadRunsPassesUntilShutdown) {
  SetSetting("clientSessionTimeout", "300");
  int id = Allocate();
  // 301 seconds already exceeds the 300-second client timeout, so the first pass the thread runs
  // can free the row.
  platform::AdvanceClock(301);
  ManualResetEvent shutdown;
  std::thread poll([&] { SessionPollThread(shutdown, 5); });
  // The loop waits at most 2000 × 5 ms, about ten seconds, for a pass to free the row; then
  // shutdown is set and the join keeps the thread from outliving the fixture teardown.
  for (int i = 0; i < 2000 && SessionGetState(id) != SessionState::kFree; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  shutdown.Set();
  poll.join();
  EXPECT_EQ(SessionGetState(id), SessionState::kFree);
}

}  // namespace
}  // namespace xmlapi
