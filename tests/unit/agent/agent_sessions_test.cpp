/*
 * Checks the session look-ups over the agent's ListSessions reply. AgentReply builds the reply and
 * FakeDesktopManager from the LaunchTest fixture serves it. The tests cover owner matching, the
 * type and state filters, one agent query per call and the validity of the reply's error code.
 */
#include "xmlapi/agent/agent_sessions.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/launch_test_env.h"

namespace xmlapi::testing {
namespace {

class AgentSessionsTest : public LaunchTest {};

// Sessions of every kind the look-ups must tell apart.
AgentReply MixedSessions() {
  // The fourth session has no SESSIONID.
  return AgentReply()
      .Session({{"SESSIONID", "1"}, {"STATE", "Connected"}, {"USERSID", kUser}})
      .Session({{"SESSIONID", "2"},
                {"STATE", "Connected"},
                {"USERSID", kUser},
                {"BROKERUSERSID", kOtherUser}})
      .Session({{"SESSIONID", "3"},
                {"STATE", "Listening"},
                {"USERSID", kOtherUser},
                {"BROKERUSERSID", kUser},
                {"SESSIONTYPE", "APPLICATION"}})
      .Session({{"STATE", "Disconnected"}, {"USERSID", kUser}})
      .Session({{"SESSIONID", "4"}, {"STATE", "Disconnected"}, {"USERSID", kOtherUser}});
}

TEST_F(AgentSessionsTest, FindUserSessionIdsTakesEveryStateAndTypeOfTheOwner) {
  const AgentReply reply = MixedSessions();
  // A present BROKERUSERSID decides the owner over USERSID, so session 2 goes to kOtherUser and
  // session 3 to kUser. Every state and type counts, and a session without a number gives -1.
  EXPECT_EQ(FindUserSessionIds(reply.bag(), kUser), (std::vector<int>{1, 3, -1}));
  EXPECT_EQ(FindUserSessionIds(reply.bag(), kOtherUser), (std::vector<int>{2, 4}));
  EXPECT_EQ(FindUserSessionIds(reply.bag(), ""), std::vector<int>{});
  EXPECT_EQ(FindUserSessionIds(AgentReply().Session({{"SESSIONID", "5"}}).bag(), ""),
            std::vector<int>{})
      << "a session nobody is logged on to is not the session of a user without SID";
}

TEST_F(AgentSessionsTest, FindUserSessionsKeepsReconnectableSessionsOfTheType) {
  const AgentReply reply = MixedSessions()
                               .Session({{"SESSIONID", "5"},
                                         {"STATE", "connected"},
                                         {"USERSID", kUser},
                                         {"SESSIONTYPE", "Application"}})
                               .Session({{"SESSIONID", "6"},
                                         {"STATE", "Connected"},
                                         {"USERSID", kUser},
                                         {"SESSIONTYPE", ""}});
  auto ids = [&](const char* type) {
    std::vector<CORE::corestring> found;
    for (const CORE::PropertyBag& session : FindUserSessions(reply.bag(), kUser, type)) {
      found.push_back(session.get("SESSIONID", "none"));
    }
    return found;
  };
  // DESKTOP keeps 1 and the unnumbered Disconnected session, which both lack SESSIONTYPE, but not
  // 6, whose SESSIONTYPE is empty. The Listening session 3 is left out, while 5 matches despite
  // its casing.
  EXPECT_EQ(ids("DESKTOP"), (std::vector<CORE::corestring>{"1", "none"}));
  EXPECT_EQ(ids("APPLICATION"), (std::vector<CORE::corestring>{"5"}));
}

TEST_F(AgentSessionsTest, IsUserSessionAsksTheAgent) {
  FakeDesktopManager::SetListSessionsReply(MixedSessions().bag());
  LogCapture log;
  // Each call asks the agent again, which is why five requests are checked below, each sent with
  // an empty bag.
  EXPECT_TRUE(IsUserSession(kUser, 3));
  EXPECT_FALSE(IsUserSession(kUser, 2));
  EXPECT_FALSE(IsUserSession(kUser, 7));
  EXPECT_FALSE(IsUserSession(kUser, -1)) << "a listed session without number names no session";
  EXPECT_TRUE(IsUserSession(kOtherUser, 4));

  const std::vector<CORE::PropertyBag> sent = FakeDesktopManager::ListSessionsRequests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_TRUE(sent[0].empty());
  EXPECT_TRUE(LoggedAt(log.Text(), "TRACE", "ListSessions response bag:"));
}

TEST_F(AgentSessionsTest, AnUnansweredListIsNotValid) {
  // With the fake removed nothing answers; it is installed again right away so later tests have
  // it.
  FakeDesktopManager::Remove();
  const CORE::PropertyBag reply = ListAgentSessions(CORE::PropertyBag());
  FakeDesktopManager::Install();
  EXPECT_FALSE(IsAgentListValid(reply));
  // The error code is compared ignoring case.
  EXPECT_TRUE(IsAgentListValid(AgentReply("Agent_Err_Ok").bag()));
  EXPECT_FALSE(IsAgentListValid(AgentReply("AGENT_ERR_FAILURE").bag()));
}

}  // namespace
}  // namespace xmlapi::testing
