/*
 * Exercises HandlerPool, whose constructor takes a starting thread count, a largest count, a stall
 * time and an optional queue bound. The tests keep threads busy with tasks blocked on
 * ManualResetEvents. They then read ThreadCountForTest to see whether stalled work made the pool
 * add threads, and stop at the largest count. Stop is called before counting runs, because it lets
 * queued tasks finish.
 */
#include "xmlapi/http/handler_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "xmlapi/framework/event.h"

namespace xmlapi {
namespace {

constexpr std::chrono::milliseconds kStall{20};

TEST(HandlerPoolTest, TasksHeldUpByTheAgentGetMoreThreads) {
  // Three tasks block on release, so the fourth can only run once the pool has grown to its
  // largest count of four; last_ran firing proves that growth.
  HandlerPool pool(1, 4, kStall);
  ManualResetEvent release;
  ManualResetEvent last_ran;
  for (int i = 0; i < 3; ++i) pool.Post([&] { release.Wait(); });
  pool.Post([&] { last_ran.Set(); });
  EXPECT_TRUE(last_ran.WaitFor(5000));
  EXPECT_EQ(pool.ThreadCountForTest(), 4u);
  release.Set();
}

TEST(HandlerPoolTest, TasksThatKeepFinishingGetNoMoreThanTheEagerThreads) {
  // Each task takes about 1 ms against a 200 ms stall time, so the single thread drains the queue
  // without the pool adding threads.
  HandlerPool pool(1, 8, std::chrono::milliseconds(200));
  ManualResetEvent all_ran;
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) {
    pool.Post([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (++ran == 100) all_ran.Set();
    });
  }
  ASSERT_TRUE(all_ran.WaitFor(10000));
  EXPECT_EQ(pool.ThreadCountForTest(), 1u);
}

TEST(HandlerPoolTest, TryPostRefusesTasksBeyondTheQueueBound) {
  // One thread and a queue bound of 2: once the first task is running, two more fit in the queue
  // and the fourth TryPost is refused. After release, Stop lets all three accepted tasks run.
  HandlerPool pool(1, 1, kStall, 2);
  ManualResetEvent entered;
  ManualResetEvent release;
  std::atomic<int> ran{0};
  auto task = [&] {
    entered.Set();
    release.Wait();
    ++ran;
  };
  ASSERT_TRUE(pool.TryPost(task));
  ASSERT_TRUE(entered.WaitFor(5000));  // running, so no longer waiting
  EXPECT_TRUE(pool.TryPost(task));
  EXPECT_TRUE(pool.TryPost(task));
  EXPECT_FALSE(pool.TryPost(task));
  release.Set();
  pool.Stop();
  EXPECT_EQ(ran.load(), 3);
}

TEST(HandlerPoolTest, BeyondTheLargestCountTasksQueueAndAllRun) {
  HandlerPool pool(1, 2, kStall);
  ManualResetEvent release;
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    pool.Post([&] {
      release.Wait();
      ++ran;
    });
  }
  // Waiting five stall periods gives the pool every chance to grow; it must stay at 2 while the
  // other eight tasks wait in the queue.
  std::this_thread::sleep_for(kStall * 5);
  EXPECT_EQ(pool.ThreadCountForTest(), 2u);
  release.Set();
  pool.Stop();
  EXPECT_EQ(ran.load(), 10);
}

TEST(HandlerPoolTest, StopRunsWhatIsQueuedAndIgnoresLaterTasks) {
  HandlerPool pool(1, 1, kStall);
  std::atomic<int> ran{0};
  for (int i = 0; i < 5; ++i) pool.Post([&] { ++ran; });
  pool.Stop();
  EXPECT_EQ(ran.load(), 5);
  // A Post after Stop is dropped, and the second Stop must return without running it.
  pool.Post([&] { ++ran; });
  pool.Stop();
  EXPECT_EQ(ran.load(), 5);
}

}  // namespace
}  // namespace xmlapi
