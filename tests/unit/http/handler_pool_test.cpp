#include "xmlapi/http/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>

#include "xmlapi/framework/event.h"

namespace xmlapi {
namespace {

TEST(HandlerPoolTest, ATaskThatWaitsDoesNotHoldUpTheNext) {
  HandlerPool pool(4);
  ManualResetEvent release;
  ManualResetEvent second_ran;
  pool.Post([&] { release.Wait(); });
  pool.Post([&] { second_ran.Set(); });
  EXPECT_TRUE(second_ran.WaitFor(5000));
  release.Set();
}

TEST(HandlerPoolTest, BeyondItsThreadsTasksQueueAndAllRun) {
  HandlerPool pool(2);
  ManualResetEvent release;
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    pool.Post([&] {
      release.Wait();
      ++ran;
    });
  }
  EXPECT_EQ(pool.ThreadCountForTest(), 2u);
  release.Set();
  pool.Stop();
  EXPECT_EQ(ran.load(), 10);
}

TEST(HandlerPoolTest, StopRunsWhatIsQueuedAndIgnoresLaterTasks) {
  HandlerPool pool(1);
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) pool.Post([&] { ++ran; });
  pool.Stop();
  EXPECT_EQ(ran.load(), 5);
  pool.Post([&] { ++ran; });
  pool.Stop();
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace xmlapi
