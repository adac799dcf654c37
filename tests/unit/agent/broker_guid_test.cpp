/*
 * Checks that the broker GUID is created once and shared between concurrent callers, and that it
 * is tied to the computer name in the configuration registry.
 */
#include "xmlapi/agent/broker_guid.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "tests/unit/auth/config_test_env.h"

namespace xmlapi {
namespace {

class BrokerGuidTest : public testing::ConfigTest {};

TEST_F(BrokerGuidTest, ConcurrentFirstRequestsAgreeOnOneGuid) {
  std::vector<std::thread> threads;
  std::vector<CORE::corestring> guids(8);
  for (size_t i = 0; i < guids.size(); ++i) {
    // Eight threads race to create the GUID first; all must return the same one.
    threads.emplace_back([&guids, i] { guids[i] = ReadOrCreateBrokerGuid(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<CORE::corestring>(guids.begin(), guids.end()).size(), 1u);
  EXPECT_EQ(ReadBrokerGuid(), guids[0]);
}

TEST_F(BrokerGuidTest, GuidBelongsToTheComputerName) {
  const CORE::corestring first = ReadOrCreateBrokerGuid();
  // A new computer name makes the stored GUID unreadable and forces a new one to be created.
  testing::WriteText(std::string(platform::kMachineFactsKey) + "\\ComputerName", "DESK02");
  EXPECT_TRUE(ReadBrokerGuid().empty());
  EXPECT_NE(ReadOrCreateBrokerGuid(), first);
}

}  // namespace
}  // namespace xmlapi
