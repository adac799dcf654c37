#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace platform {
namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetClockForTest(); }
};

TEST_F(ClockTest, FollowsTheSystemClockByDefault) {
  int64_t before = std::time(nullptr);
  int64_t now = Now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, static_cast<int64_t>(std::time(nullptr)));
}

TEST_F(ClockTest, AdvanceMovesTheProcessClockOnly) {
  int64_t before = Now();
  AdvanceClock(3600);
  EXPECT_GE(Now(), before + 3600);
  EXPECT_LT(Now(), static_cast<int64_t>(std::time(nullptr)) + 3602);
}

TEST_F(ClockTest, PinnedClockStandsStillAndAdvancesOnRequest) {
  SetClockForTest(1'000'000);
  EXPECT_EQ(Now(), 1'000'000);
  AdvanceClock(900);
  EXPECT_EQ(Now(), 1'000'900);
  AdvanceClock(-1);
  EXPECT_EQ(Now(), 1'000'899);
}

TEST_F(ClockTest, ResetDropsPinAndOffset) {
  SetClockForTest(5);
  AdvanceClock(10);
  ResetClockForTest();
  EXPECT_GE(Now(), static_cast<int64_t>(std::time(nullptr)) - 1);
}

}  // namespace
}  // namespace platform
