/*
 * Tests the thread runner. A corerun wraps a function, its argument and a name, and Start runs it
 * on a new thread; StartThread starts such a thread inside a corethreadgroup that counts its
 * threads and lets callers wait for them. Threads started in a group also count in
 * AllThreadsGroup, which SetUp creates and TearDown waits on after releasing any held thread.
 * ExternalLogCapture catches the runner's log lines as category|number|text.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "tellbus/tellbus.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/framework/event.h"
#include "xmlapi/plugin/corerun.h"
#include "xmlapi/plugin/corethreadgroup.h"
#include "xmlapi/plugin/runner_log.h"

namespace xmlapi {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::Eventually;
using testing::ExternalLogCapture;

// Holds its thread until released.
void WaitForRelease(void* event) { static_cast<ManualResetEvent*>(event)->Wait(); }

void Throw(void* /*argument*/) { throw std::runtime_error("broken body"); }

class ThreadRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override { CreateAllThreadsGroup(); }
  void TearDown() override {
    // Released before the wait, since a thread still held in WaitForRelease would keep the wait
    // from returning. The resets undo switches a test may have flipped.
    release_.Set();
    AllThreadsGroup()->Wait(CORE::kWaitForever);
    FailThreadCreationForTest("");
    SetRunnerLoggingEnabled(true);
  }

  ExternalLogCapture log_;
  ManualResetEvent release_;
};

TEST_F(ThreadRunnerTest, WithoutGroupOnlyOneThreadRunsAtATime) {
  // With no group, the runnable allows only one running thread at a time.
  auto* runnable = new corerun(WaitForRelease, &release_, "Lonely Thread", nullptr);
  ASSERT_EQ(runnable->Start(), 0u);
  EXPECT_NE(runnable->Start(), 0u);
  EXPECT_TRUE(ExternalLogCapture::Contains(
      "corerunnable: ONLY ONE THREAD ALLOWED WHEN NO GROUP, name=Lonely Thread"));

  // Once the first thread has ended the runnable may run again.
  release_.Set();
  // thread_id going back to 0 marks the end of the first thread, after which Start is accepted
  // again.
  ASSERT_TRUE(Eventually([&] { return runnable->thread_id() == 0; }));
  AllThreadsGroup()->Wait(CORE::kWaitForever);
  EXPECT_EQ(runnable->Start(), 0u);
  runnable->Release();
}

TEST_F(ThreadRunnerTest, ThreadKeepsItsRunnableAliveAfterTheCallerReleases) {
  std::atomic<int> calls{0};
  // A lambda without captures converts to the plain function pointer StartThread takes.
  auto count = [](void* counter) { ++*static_cast<std::atomic<int>*>(counter); };
  auto* group = new corethreadgroup;
  // The test keeps no runnable pointer. Each thread's own reference must keep its runnable alive
  // until the body has run, giving 8 calls.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(StartThread(count, &calls, "Counter", group), 0u);
  group->Wait(CORE::kWaitForever);
  EXPECT_EQ(calls.load(), 8);
  EXPECT_EQ(group->Count(), 0u);
  group->Release();
}

TEST_F(ThreadRunnerTest, GroupWaitReturnsOnlyOnceEveryThreadHasEnded) {
  auto* group = new corethreadgroup;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(StartThread(WaitForRelease, &release_, "Held", group), 0u);
  EXPECT_EQ(group->Count(), 3u);
  EXPECT_EQ(AllThreadsGroup()->Count(), 3u);

  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    group->Wait(CORE::kWaitForever);
    returned = true;
  });
  // Polling for 200 ms and expecting false shows the wait is still blocked while the three threads
  // are held.
  EXPECT_FALSE(Eventually([&] { return returned.load(); }, milliseconds(200)));
  release_.Set();
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(group->Count(), 0u);
  // Polled because the count in AllThreadsGroup may drop after the group's own wait has returned.
  EXPECT_TRUE(Eventually([] { return AllThreadsGroup()->Count() == 0; }));
  group->Release();
}

TEST_F(ThreadRunnerTest, GroupWaitWithTimeOutGivesUpOnARunningThread) {
  auto* group = new corethreadgroup;
  ASSERT_EQ(StartThread(WaitForRelease, &release_, "Held", group), 0u);
  const auto began = steady_clock::now();
  // Waits with a timeout of 300; the check allows up to 1500 ms, and the held thread still counts
  // as running afterwards.
  group->Wait(300);
  EXPECT_LT(steady_clock::now() - began, milliseconds(1500));
  EXPECT_EQ(group->Count(), 1u);
  group->Release();
}

TEST_F(ThreadRunnerTest, GroupWaitNamesTheThreadsItStillWaitsForAfterTwoSeconds) {
  auto* group = new corethreadgroup;
  // The thread ends as soon as the wait has named it.
  std::thread releaser([&] {
    // The releaser waits up to 10 s for the report line, so the held thread outlives kReportAfter
    // and the wait has to name it.
    Eventually([] { return ExternalLogCapture::Contains("corethreadgroup::wait threadIds: "); },
               milliseconds(10000));
    release_.Set();
  });
  ASSERT_EQ(StartThread(WaitForRelease, &release_, "Slow", group), 0u);
  const auto began = steady_clock::now();
  group->Wait(CORE::kWaitForever);
  releaser.join();

  EXPECT_GE(steady_clock::now() - began, corethreadgroup::kReportAfter);
  std::vector<std::string> lines = ExternalLogCapture::Snapshot();
  // Exactly two lines are expected: the report naming the thread ids still waited for, then the
  // done line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("pelu_xmlapi|3|corethreadgroup::wait threadIds: ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "pelu_xmlapi|2|corethreadgroup::wait done");
  group->Release();
}

TEST_F(ThreadRunnerTest, QuickGroupWaitReportsNothing) {
  auto* group = new corethreadgroup;
  ASSERT_EQ(StartThread(WaitForRelease, &release_, "Quick", group), 0u);
  release_.Set();
  group->Wait(CORE::kWaitForever);
  // The wait finished before kReportAfter, so neither the report nor the done line is written.
  EXPECT_TRUE(ExternalLogCapture::Snapshot().empty());
  group->Release();
}

TEST_F(ThreadRunnerTest, FailedCreationIsLoggedAndUndone) {
  FailThreadCreationForTest("Doomed");
  auto* runnable = new corerun(WaitForRelease, &release_, "Doomed", nullptr);
  EXPECT_NE(runnable->Start(), 0u);
  EXPECT_TRUE(ExternalLogCapture::Contains(
      "corerunnable: FAILED TO CREATE THREAD, name=Doomed with error 11, 8"));
  // The reference the failed thread would have held is given back, leaving only the test's.
  EXPECT_EQ(runnable->RefCount(), 1);  // the thread's reference was given back
  EXPECT_EQ(AllThreadsGroup()->Count(), 0u);

  // The running count was undone: the next start is not refused as a second thread.
  FailThreadCreationForTest("");
  EXPECT_EQ(runnable->Start(), 0u);
  runnable->Release();
}

TEST_F(ThreadRunnerTest, ExceptionInTheBodyEndsOnlyThatThread) {
  auto* group = new corethreadgroup;
  ASSERT_EQ(StartThread(Throw, nullptr, "Thrower", group), 0u);
  group->Wait(CORE::kWaitForever);
  // The exception is caught around the body and logged with the thread's name, and the group wait
  // still returns.
  EXPECT_TRUE(ExternalLogCapture::Contains("Thrower ended by an exception: broken body"));
  group->Release();
}

TEST_F(ThreadRunnerTest, TracedThreadsLogBeginAndEndInTheThreadsCategory) {
  SetThreadTracing(true);
  auto* group = new corethreadgroup;
  // An empty name is logged as UNNAMED.
  ASSERT_EQ(StartThread([](void*) {}, nullptr, "", group), 0u);
  group->Wait(CORE::kWaitForever);
  SetThreadTracing(false);
  EXPECT_TRUE(ExternalLogCapture::Contains("threads|0|Begin 'UNNAMED', count="));
  EXPECT_TRUE(ExternalLogCapture::Contains("threads|0|End 'UNNAMED', count="));
  group->Release();
}

TEST_F(ThreadRunnerTest, DisabledLoggerWritesNothing) {
  SetRunnerLoggingEnabled(false);
  auto* runnable = new corerun(WaitForRelease, &release_, "Quiet", nullptr);
  ASSERT_EQ(runnable->Start(), 0u);
  // The second Start is still refused, but with logging disabled the refusal writes nothing.
  EXPECT_NE(runnable->Start(), 0u);
  EXPECT_TRUE(ExternalLogCapture::Snapshot().empty());
  runnable->Release();
}

}  // namespace
}  // namespace xmlapi
