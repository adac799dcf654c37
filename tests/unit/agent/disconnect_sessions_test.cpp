/*
 * Checks which remote sessions disconnectExistingSessions asks the fake agent to disconnect for a
 * client session owned by kUser. The fake is installed once per suite. Each test gets an empty
 * in-memory registry, a fresh session table and a newly allocated client session with its cookie.
 * List turns Remote rows into a ListSessions reply, and the fake records each disconnect by
 * SESSIONID.
 */
#include "xmlapi/agent/disconnect_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "tellbus/property_bag.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::FakeDesktopManager;
using Ids = std::vector<std::string>;

constexpr const char* kUser = "S-1-5-21-1-2-3-1001";
constexpr const char* kOther = "S-1-5-21-1-2-3-1002";

struct Remote {
  const char* id;
  const char* type;  // nullptr: no SESSIONTYPE entry
  const char* state;
  const char* user_sid;
  const char* broker_user_sid;  // nullptr: none
  const char* connection;       // "mine": the client session's cookie
};

class DisconnectSessionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeDesktopManager::Install(); }
  static void TearDownTestSuite() { FakeDesktopManager::Remove(); }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    SessionTableResetForTest();
    FakeDesktopManager::Clear();
    // Rows marked "mine" carry this cookie as CONNECTIONID, and the SID set next makes kUser the
    // owner.
    session_id_ = SessionAllocate(&cookie_);
    SessionSetSid(session_id_, kUser);
  }
  void TearDown() override { SessionTableResetForTest(); }

  void List(const std::vector<Remote>& remotes) {
    CORE::PropertyBag reply;
    reply.add("ERROR-CODE", "AGENT_ERR_OK");
    for (const Remote& remote : remotes) {
      CORE::PropertyBag session;
      session.add("SESSIONID", remote.id);
      session.add("STATE", remote.state);
      session.add("USERSID", remote.user_sid);
      if (remote.broker_user_sid != nullptr) session.add("BROKERUSERSID", remote.broker_user_sid);
      if (remote.type != nullptr) session.add("SESSIONTYPE", remote.type);
      const std::string connection = remote.connection;
      // Rows marked mine get the client session's cookie, so match_connection finds them.
      session.add("CONNECTIONID", connection == "mine" ? std::string(cookie_) : connection);
      reply.addBag("SESSION", session);
    }
    FakeDesktopManager::SetListSessionsReply(reply);
  }

  CORE::corestring cookie_;
  int session_id_ = -1;
};

// One remote session of each kind that must be left alone, then the candidates.
const std::vector<Remote> kMachine = {
    {"1", nullptr, "Connected", kUser, nullptr, "mine"},
    {"2", "DESKTOP", "disconnected", kUser, nullptr, "mine"},
    {"3", "DESKTOP", "Connected", kOther, nullptr, "mine"},
    {"4", "DESKTOP", "Connected", kUser, kOther, "mine"},
    {"5", "desktop", "Active", kOther, kUser, "mine"},
    {"6", "DESKTOP", "Connected", kUser, nullptr, "another-client"},
    {"7", "APPLICATION", "Connected", kUser, nullptr, "mine"},
    {"8", "Application", "Connected", kUser, nullptr, "another-client"},
    {"9", "DESKTOP", "Connected", kUser, nullptr, "mine"},
};

TEST_F(DisconnectSessionsTest, DisconnectsOnlyTheUsersLiveSessionsOfTheAskedKind) {
  struct Case {
    const char* what;
    bool all;
    bool applications;
    bool match_connection;
    Ids disconnected;
  };
  // In kMachine only 5, 6 and 9 are live desktops of kUser. 1 has no SESSIONTYPE, 2 is
  // disconnected, and 3 and 4 belong to kOther through USERSID or BROKERUSERSID. 5 is kUser's
  // through BROKERUSERSID despite its lower-case type and Active state. The first case takes only
  // 5, the first in list order, and matching the connection drops 6. Of the applications, 7 and 8
  // differ only in client.
  const Case cases[] = {
      {"first desktop only", false, false, false, {"5"}},
      {"every desktop", true, false, false, {"5", "6", "9"}},
      {"every desktop of this client", true, false, true, {"5", "9"}},
      {"first application", false, true, false, {"7"}},
      {"every application of this client", true, true, true, {"7"}},
      {"every application", true, true, false, {"7", "8"}},
  };
  for (const Case& c : cases) {
    // Clear empties what the fake recorded, so the listing is set again before each case.
    FakeDesktopManager::Clear();
    List(kMachine);
    disconnectExistingSessions(SessionGetOwner(session_id_), c.all, c.applications,
                               c.match_connection);
    EXPECT_EQ(FakeDesktopManager::Disconnected(), c.disconnected) << c.what;
  }
}

TEST_F(DisconnectSessionsTest, ClientSessionWithoutAUserOwnsNothing) {
  CORE::corestring cookie;
  const int anonymous = SessionAllocate(&cookie);
  CORE::PropertyBag reply;
  reply.add("ERROR-CODE", "AGENT_ERR_OK");
  CORE::PropertyBag ownerless;
  ownerless.add("SESSIONID", "1");
  ownerless.add("STATE", "Connected");
  ownerless.add("SESSIONTYPE", "DESKTOP");
  ownerless.add("CONNECTIONID", cookie);
  reply.addBag("SESSION", ownerless);
  FakeDesktopManager::SetListSessionsReply(reply);
  // The listed session has no USERSID and carries this client's cookie, yet a client session
  // without a SID disconnects nothing.
  disconnectExistingSessions(SessionGetOwner(anonymous), true, false, false);
  EXPECT_TRUE(FakeDesktopManager::Disconnected().empty());
}

TEST_F(DisconnectSessionsTest, SkippedConnectionsAreLogged) {
  testing::LogCapture log;
  List({{"6", "DESKTOP", "Connected", kUser, nullptr, "another-client"},
        {"9", "DESKTOP", "Connected", kUser, nullptr, "mine"}});
  // Only the first matching session is disconnected: 6 is skipped with a log line because its
  // CONNECTIONID differs, then 9 matches.
  disconnectExistingSessions(SessionGetOwner(session_id_), false, false, true);
  EXPECT_EQ(FakeDesktopManager::Disconnected(), Ids{"9"});
  EXPECT_TRUE(log.InOrder("Skipping disconnect as JSESSIONID and CONNECTIONID do not match",
                          "JSESSIONID and CONNECTIONID match"));
  EXPECT_TRUE(log.Contains(std::string("Disconnecting existing session for user ") + kUser +
                           ", sessionId=9"));
}

}  // namespace
}  // namespace xmlapi
