/*
 * Unit tests for the Tellbus worker framework. Each test installs named workers whose per-message
 * work is a lambda, then drives them through SendMsg, PostMsg, RemoveWorker, IsWorkerInstalled and
 * KeyVaultCall, checking result codes, replies and threads. The fixture keeps each worker's
 * behaviour in a deque and passes its address as the factory context, so MakeItem builds a
 * FunctionItem that forwards MessageHandler to the lambda and counts itself in live_items_.
 * TearDown removes every installed worker, waiting for it, and then expects that count back at
 * zero, so a leaked item fails the test that caused it. Gate lets a handler block until the test
 * releases it, and its wait is bounded so a broken case fails instead of hanging.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tellbus/exception.h"
#include "tellbus/tellbus.h"

namespace CORE {
namespace {

using std::chrono::milliseconds;
using Handler =
    std::function<bool(const corestring& message, PropertyBag& request, PropertyBag& reply)>;

// Long enough never to fire on a loaded machine; only bounds a test that would otherwise hang.
constexpr uint32_t kGenerousMs = 10000;

// A one-shot event with a bounded wait, for handlers that must block until the test lets them go.
class Gate {
 public:
  // open_ is set under the lock so a waiter's predicate cannot miss it; notifying after the lock
  // is released lets woken waiters take the mutex without contending with this thread.
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Returns true once the gate is open, including when it opened before this call; it returns
  // false only when limit runs out first. The gate never closes again, so later waits return at
  // once.
  bool Wait(milliseconds limit = milliseconds(kGenerousMs)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;  // guarded by mutex_
};

// The buffer is zero-filled, so a failed call yields an empty string; 32 bytes is more than the
// 16, terminator included, that Linux keeps for a thread name.
std::string CurrentThreadName() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

// What one test worker does; the factory's context.
struct WorkerBehaviour {
  Handler handler;
  // MakeItem checks this first, and the tests expect a worker whose factory returns null to answer
  // kRespNotHandled.
  bool no_items = false;  // the factory returns null
  // Must point at a live counter before the factory runs, since FunctionItem's constructor
  // dereferences it.
  std::atomic<int>* live_items = nullptr;
};

// Counts itself alive so that tests see the framework release every item it obtained.
class FunctionItem : public WorkItem {
 public:
  // Paired with the decrement in the destructor, so the counter equals the number of items that
  // exist at that moment.
  explicit FunctionItem(WorkerBehaviour* behaviour) : behaviour_(behaviour) {
    behaviour_->live_items->fetch_add(1);
  }
  ~FunctionItem() override { behaviour_->live_items->fetch_sub(1); }
  bool MessageHandler(const corestring& message, PropertyBag& request,
                      PropertyBag& reply) override {
    return behaviour_->handler(message, request, reply);
  }

 private:
  WorkerBehaviour* behaviour_;
};

// The factory given to AddWorkerEx; context is the WorkerBehaviour address recorded in Install.
WorkItem* MakeItem(void* context) {
  auto* behaviour = static_cast<WorkerBehaviour*>(context);
  return behaviour->no_items ? nullptr : new FunctionItem(behaviour);
}

class WorkerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Removal must finish before the count is checked, or an item still being released would look
    // leaked. Workers a test already removed make this call return false, which is ignored.
    for (const std::string& name : installed_) bus_->RemoveWorker(name.c_str(), true);
    EXPECT_EQ(live_items_.load(), 0) << "a work item was not released";
  }

  // Installs `name`; removed again (waiting for its thread) when the test ends.
  void Install(const std::string& name, Handler handler, bool no_items = false) {
    WorkerBehaviour& behaviour = behaviours_.emplace_back();
    behaviour.handler = std::move(handler);
    behaviour.no_items = no_items;
    behaviour.live_items = &live_items_;
    // The name is recorded only after AddWorkerEx returns, so a call that throws leaves TearDown
    // nothing to remove.
    bus_->AddWorkerEx(MakeItem, &behaviour, name.c_str(), "test worker", 0, nullptr);
    installed_.push_back(name);
  }

  Tellbus* bus_ = Tellbus::System();
  std::atomic<int> live_items_{0};
  std::deque<WorkerBehaviour> behaviours_;  // stable addresses: they are factory contexts
  std::vector<std::string> installed_;
};

// Each case gets its own worker, "Results " plus its label, and a reply pre-filled with
// "out"="stale". An expected "" therefore shows that SendMsg emptied the reply: a handler
// returning false, a null factory and either kind of exception all give kRespNotHandled with
// nothing kept, and the 20 ms case gives kRespTimeout without the late value.
TEST_F(WorkerTest, SendMsgResultFollowsTheHandler) {
  struct Case {
    const char* label;
    Handler handler;
    bool no_items;
    uint32_t timeout_ms;
    int expected;
    const char* expected_out;  // the reply's "out", "" when the reply must be empty
  };
  Gate late_handler;  // holds the time-out case's handler until after SendMsg gave up
  const Case cases[] = {
      {"handled",
       [](auto&, auto&, PropertyBag& reply) {
         reply.set("out", "done");
         return true;
       },
       false, kGenerousMs, kRespHandled, "done"},
      {"error in reply",
       [](auto&, auto&, PropertyBag& reply) {
         reply.set("out", "partial");
         reply.setError(5, "denied");
         return true;
       },
       false, kGenerousMs, kRespError, "partial"},
      {"not handled", [](auto&, auto&, auto&) { return false; }, false, kGenerousMs,
       kRespNotHandled, ""},
      {"factory gives null", [](auto&, auto&, auto&) { return true; }, true, kGenerousMs,
       kRespNotHandled, ""},
      {"throws std::exception",
       [](auto&, auto&, PropertyBag& reply) -> bool {
         reply.set("out", "half-written");
         throw std::runtime_error("handler failed");
       },
       false, kGenerousMs, kRespNotHandled, ""},
      {"throws something else", [](auto&, auto&, auto&) -> bool { throw 42; }, false, kGenerousMs,
       kRespNotHandled, ""},
      {"time-out",
       [&late_handler](auto&, auto&, PropertyBag& reply) {
         // Holds the worker's only thread, so the "Again" message sent after the loop is queued
         // behind this still-running call.
         late_handler.Wait();
         reply.set("out", "too late");
         return true;
       },
       false, 20, kRespTimeout, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string("Results ") + c.label;
    Install(name, c.handler, c.no_items);
    PropertyBag reply;
    reply.set("out", "stale");
    EXPECT_EQ(bus_->SendMsg(name.c_str(), "Do", PropertyBag(), reply, c.timeout_ms), c.expected);
    EXPECT_EQ(reply.get("out"), c.expected_out);
    // 5 is the code the "error in reply" handler passes to setError; every other case, the stale
    // bag included, must report no error.
    EXPECT_EQ(reply.getError(), c.expected == kRespError ? 5 : 0);
  }
  // The late reply lands after its sender left; the worker must neither touch the sender's bag
  // nor stop answering.
  late_handler.Open();
  PropertyBag reply;
  // Answered only after the blocked time-out handler finishes. That handler writes "too late" into
  // this send's reply, not into the abandoned one from the loop.
  EXPECT_EQ(bus_->SendMsg("Results time-out", "Again", PropertyBag(), reply), kRespHandled);
  EXPECT_EQ(reply.get("out"), "too late");
}

// The handler both reads and overwrites the request, so the assertions show it received a copy and
// the caller's bag is untouched.
TEST_F(WorkerTest, SendMsgCopiesTheRequest) {
  Install("Copier", [](auto&, PropertyBag& request, PropertyBag& reply) {
    reply.set("seen", request.get("in"));
    request.set("in", "changed by the handler");
    return true;
  });
  PropertyBag request;
  request.set("in", "original");
  PropertyBag reply;
  ASSERT_EQ(bus_->SendMsg("Copier", "Copy", request, reply), kRespHandled);
  EXPECT_EQ(reply.get("seen"), "original");
  EXPECT_EQ(request.get("in"), "original");

  // One bag as request and reply: the request is read before the reply replaces it.
  PropertyBag both;
  both.set("in", "same bag");
  ASSERT_EQ(bus_->SendMsg("Copier", "Copy", both, both), kRespHandled);
  EXPECT_EQ(both.get("seen"), "same bag");
}

TEST_F(WorkerTest, UnknownWorkerIsNotHandled) {
  PropertyBag reply;
  reply.set("out", "stale");
  // The reply is emptied even though no worker exists to write into it.
  EXPECT_EQ(bus_->SendMsg("Nobody", "Hello", PropertyBag(), reply, 50), kRespNotHandled);
  EXPECT_TRUE(reply.empty());
  EXPECT_EQ(bus_->PostMsg("Nobody", "Hello", PropertyBag()), kRespNotHandled);
  EXPECT_FALSE(bus_->RemoveWorker("Nobody", true));
}

// behaviour has no live_items counter, so every one of these calls must throw before the factory
// could run.
TEST_F(WorkerTest, AddWorkerExRefusesBadArguments) {
  Install("Taken", [](auto&, auto&, auto&) { return true; });
  WorkerBehaviour behaviour;
  struct Case {
    const char* label;
    WorkItemFactory factory;
    const char* name;
  };
  const Case cases[] = {
      {"name taken", MakeItem, "Taken"},
      {"no factory", nullptr, "Fresh"},
      {"no name", MakeItem, nullptr},
      {"empty name", MakeItem, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW(bus_->AddWorkerEx(c.factory, &behaviour, c.name, "", 0, nullptr), coreException);
  }
  // The "no factory" case threw, so nothing was registered under "Fresh".
  EXPECT_FALSE(bus_->IsWorkerInstalled("Fresh", 0));
}

// 200 posts, then one send. Messages to one worker run in order on one thread, so once "Flush" is
// answered every "Item" has run and the test thread can read seen and threads.
TEST_F(WorkerTest, MessagesToOneWorkerRunInOrderOnItsNamedThread) {
  std::vector<int> seen;                 // touched only on the worker's thread
  std::vector<std::thread::id> threads;  // likewise
  Install("Orderly", [&](const corestring& message, PropertyBag& request, PropertyBag& reply) {
    threads.push_back(std::this_thread::get_id());
    if (message == "Item") seen.push_back(request.getInt("seq"));
    // Written on every message, but the test reads it only from the "Flush" reply: the thread's
    // name must equal the worker's name.
    reply.set("thread", CurrentThreadName());
    return true;
  });
  constexpr int kCount = 200;
  PropertyBag bag;  // reused on purpose: each post must carry its own copy
  for (int i = 0; i < kCount; ++i) {
    bag.setInt("seq", i);
    ASSERT_EQ(bus_->PostMsg("Orderly", "Item", bag), kRespHandled);
  }
  PropertyBag reply;
  ASSERT_EQ(bus_->SendMsg("Orderly", "Flush", PropertyBag(), reply, kGenerousMs), kRespHandled);

  ASSERT_EQ(seen.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(reply.get("thread"), "Orderly");
  for (const std::thread::id& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

// Names longer than 15 bytes are cut to fit the 16-byte Linux thread name. "DesktopManagerWorker"
// keeps its first 15 bytes. In the last case bytes 15 and 16 form one two-byte character, so
// keeping 15 would split it and the name falls back to 14 bytes.
TEST_F(WorkerTest, ThreadNameIsCutWithoutSplittingACharacter) {
  struct Case {
    const char* worker;
    const char* thread_name;
  };
  const Case cases[] = {
      {"Short", "Short"},
      {"ExactlyFifteen!", "ExactlyFifteen!"},
      {"DesktopManagerWorker", "DesktopManagerW"},
      {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},  // the 15th byte starts a 2-byte letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.worker);
    Install(c.worker, [](auto&, auto&, PropertyBag& reply) {
      reply.set("thread", CurrentThreadName());
      return true;
    });
    PropertyBag reply;
    ASSERT_EQ(bus_->SendMsg(c.worker, "Name", PropertyBag(), reply, kGenerousMs), kRespHandled);
    EXPECT_EQ(reply.get("thread"), c.thread_name);
  }
}

// Each handler waits for the other to have started: only separate threads let both finish.
TEST_F(WorkerTest, WorkersRunConcurrently) {
  std::mutex mutex;
  std::condition_variable cv;
  int started = 0;  // guarded by mutex
  auto meet = [&](auto&, auto&, PropertyBag& reply) {
    std::unique_lock lock(mutex);
    ++started;
    cv.notify_all();
    // wait_for returns false only if the other handler had not started within the limit, which
    // would mean both workers shared one thread.
    reply.setBool("met",
                  cv.wait_for(lock, milliseconds(kGenerousMs), [&] { return started == 2; }));
    return true;
  };
  Install("Left", meet);
  Install("Right", meet);
  int results[2] = {-1, -1};
  PropertyBag replies[2];
  {
    std::jthread left(
        [&] { results[0] = bus_->SendMsg("Left", "Meet", PropertyBag(), replies[0]); });
    std::jthread right(
        [&] { results[1] = bus_->SendMsg("Right", "Meet", PropertyBag(), replies[1]); });
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i], kRespHandled);
    EXPECT_TRUE(replies[i].getBool("met"));
  }
}

// "Block" occupies the handler while a post and a send of "Queued" wait behind it. The gate opens
// only after "Busy" stops being installed, so RemoveWorker(…, true) can return only after the
// running handler finishes, and queued messages must be dropped unrun.
TEST_F(WorkerTest, RemovalLetsTheRunningHandlerFinishAndRefusesWaitingMessages) {
  Gate started;
  Gate release;
  std::atomic<bool> finished{false};
  std::atomic<int> queued_runs{0};
  Install("Busy", [&](const corestring& message, auto&, PropertyBag& reply) {
    if (message == "Queued") {
      ++queued_runs;
      return true;
    }
    started.Open();
    release.Wait();
    reply.set("out", "finished");
    finished = true;
    return true;
  });

  int running_result = -1;
  PropertyBag running_reply;
  std::jthread running(
      [&] { running_result = bus_->SendMsg("Busy", "Block", PropertyBag(), running_reply); });
  // Waiting here puts "Block" in the handler before the queued messages arrive.
  ASSERT_TRUE(started.Wait());
  ASSERT_EQ(bus_->PostMsg("Busy", "Queued", PropertyBag()), kRespHandled);
  int waiting_result = -1;
  std::jthread waiting([&] {
    PropertyBag reply;
    // This send may be queued before the removal or issued after it; in both cases it is expected
    // to give kRespNotHandled.
    waiting_result = bus_->SendMsg("Busy", "Queued", PropertyBag(), reply);
  });
  // Lets the handler go only once the worker is gone, so the removal below has to wait for it.
  std::jthread releaser([&] {
    while (bus_->IsWorkerInstalled("Busy", 0)) std::this_thread::yield();
    release.Open();
  });

  ASSERT_TRUE(bus_->RemoveWorker("Busy", true));
  // release opens only once removal has begun, so finished being true shows RemoveWorker waited
  // for the running handler.
  EXPECT_TRUE(finished);
  running.join();
  waiting.join();
  EXPECT_EQ(running_result, kRespHandled);
  EXPECT_EQ(running_reply.get("out"), "finished");
  EXPECT_EQ(waiting_result, kRespNotHandled);
  EXPECT_EQ(queued_runs.load(), 0);
  EXPECT_EQ(bus_->PostMsg("Busy", "Queued", PropertyBag()), kRespNotHandled);
  EXPECT_FALSE(bus_->RemoveWorker("Busy", true));
}

// The handler removes its own worker and waits for it from that worker's own thread. The call must
// return true rather than block, and the outer send must still get its reply.
TEST_F(WorkerTest, HandlerMayRemoveItsOwnWorker) {
  Install("Quitter", [this](auto&, auto&, PropertyBag& reply) {
    reply.setBool("removed", bus_->RemoveWorker("Quitter", true));
    return true;
  });
  PropertyBag reply;
  ASSERT_EQ(bus_->SendMsg("Quitter", "Quit", PropertyBag(), reply, kGenerousMs), kRespHandled);
  EXPECT_TRUE(reply.getBool("removed"));
  EXPECT_FALSE(bus_->IsWorkerInstalled("Quitter", 0));
}

TEST_F(WorkerTest, HandlerPostsToAnotherWorkerAndSendsToItsOwn) {
  std::vector<std::string> notes;  // touched only on the thread of "Notes"
  Install("Notes", [&](const corestring& message, PropertyBag& request, PropertyBag& reply) {
    if (message == "Note") notes.push_back(request.get("text"));
    reply.setInt("count", static_cast<int>(notes.size()));
    return true;
  });
  Install("Caller", [this](const corestring& message, auto&, PropertyBag& reply) {
    if (message == "Inner") {
      reply.set("thread", CurrentThreadName());
      return true;
    }
    PropertyBag note;
    note.set("text", "from Caller");
    reply.setInt("posted", bus_->PostMsg("Notes", "Note", note));
    PropertyBag inner;
    // A send to Caller from Caller's own handler is answered on Caller's thread while the outer
    // call is still running, as inner_thread shows.
    reply.setInt("inner", bus_->SendMsg("Caller", "Inner", PropertyBag(), inner, kGenerousMs));
    reply.set("inner_thread", inner.get("thread"));
    return true;
  });

  PropertyBag reply;
  ASSERT_EQ(bus_->SendMsg("Caller", "Outer", PropertyBag(), reply, kGenerousMs), kRespHandled);
  EXPECT_EQ(reply.getInt("posted", -1), kRespHandled);
  EXPECT_EQ(reply.getInt("inner", -1), kRespHandled);
  EXPECT_EQ(reply.get("inner_thread"), "Caller");
  // The note was queued before our query, which therefore sees it.
  PropertyBag count;
  ASSERT_EQ(bus_->SendMsg("Notes", "Count", PropertyBag(), count, kGenerousMs), kRespHandled);
  EXPECT_EQ(count.getInt("count"), 1);
  // Read on the test thread only after the "Count" reply, so the Notes handler has already
  // appended.
  EXPECT_EQ(notes, std::vector<std::string>{"from Caller"});
}

// Ping -> Pong -> Ping: while Ping's handler waits for Pong, Ping's thread answers Pong's send.
// A post Ping makes to itself meanwhile waits until the outer handler is done.
TEST_F(WorkerTest, SynchronousCycleIsAnsweredOnTheWorkersOwnThreads) {
  std::vector<std::string> ping_log;  // touched only on Ping's thread
  Install("Ping", [&](const corestring& message, auto&, PropertyBag& reply) {
    ping_log.push_back(message + "@" + CurrentThreadName());
    if (message == "Start") {
      // The expected log puts "Later" after "Back": this post waits until "Start" returns, while
      // the synchronous "Back" from Pong runs nested on Ping's thread.
      bus_->PostMsg("Ping", "Later", PropertyBag());
      PropertyBag pong;
      reply.setInt("pong", bus_->SendMsg("Pong", "Relay", PropertyBag(), pong, kGenerousMs));
      reply.set("back", pong.get("back"));
    } else if (message == "Report") {
      std::string joined;
      for (const std::string& entry : ping_log) joined += entry + ";";
      reply.set("log", joined);
    }
    return true;
  });
  Install("Pong", [this](auto&, auto&, PropertyBag& reply) {
    PropertyBag back;
    const int result = bus_->SendMsg("Ping", "Back", PropertyBag(), back, kGenerousMs);
    // respTypeName turns the result code into text; it is compared with
    // respTypeName(kRespHandled).
    reply.set("back", respTypeName(result));
    return true;
  });

  PropertyBag reply;
  ASSERT_EQ(bus_->SendMsg("Ping", "Start", PropertyBag(), reply, kGenerousMs), kRespHandled);
  EXPECT_EQ(reply.getInt("pong", -1), kRespHandled);
  EXPECT_EQ(reply.get("back"), respTypeName(kRespHandled));
  PropertyBag report;
  ASSERT_EQ(bus_->SendMsg("Ping", "Report", PropertyBag(), report, kGenerousMs), kRespHandled);
  EXPECT_EQ(report.get("log"), "Start@Ping;Back@Ping;Later@Ping;Report@Ping;");
}

TEST_F(WorkerTest, IsWorkerInstalledWakesOnAddAndTimesOut) {
  const auto before_timeout = std::chrono::steady_clock::now();
  // With no such worker, a 30 ms limit makes the call wait out the whole period before returning
  // false.
  EXPECT_FALSE(bus_->IsWorkerInstalled("Late", 30));
  EXPECT_GE(std::chrono::steady_clock::now() - before_timeout, milliseconds(30));

  Gate waiting;
  bool found = false;
  std::jthread waiter([&] {
    // Opening before the call only shows the thread has started. If the worker is added before it
    // begins waiting, the call finds it at once and the result is the same.
    waiting.Open();
    found = bus_->IsWorkerInstalled("Late", kGenerousMs);
  });
  ASSERT_TRUE(waiting.Wait());
  const auto before_add = std::chrono::steady_clock::now();
  Install("Late", [](auto&, auto&, auto&) { return true; });
  waiter.join();
  EXPECT_TRUE(found);
  // Far below the limit it waited with: woken by the add, not by its time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - before_add, milliseconds(kGenerousMs / 2));
  EXPECT_TRUE(bus_->IsWorkerInstalled("Late", 0));
}

// Eight threads each send, then post, 100 times, alternating between two workers; each send's
// reply must echo its own n. Every iteration runs the handler twice, so 2 × 8 × 100 = 1600, plus
// the two "Flush" sends, gives 1602.
TEST_F(WorkerTest, ManyThreadsSendAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 100;
  std::atomic<int> handled{0};
  auto echo = [&](auto&, PropertyBag& request, PropertyBag& reply) {
    ++handled;
    reply.setInt("n", request.getInt("n"));
    return true;
  };
  Install("EchoA", echo);
  Install("EchoB", echo);
  std::atomic<int> mismatches{0};
  {
    // The vector's jthreads join when this block ends, so every post has been queued before the
    // "Flush" sends.
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          PropertyBag request;
          request.setInt("n", t * kPerThread + i);
          PropertyBag reply;
          const char* worker = (i % 2 == 0) ? "EchoA" : "EchoB";
          if (bus_->SendMsg(worker, "Echo", request, reply, kGenerousMs) != kRespHandled ||
              reply.getInt("n", -1) != t * kPerThread + i) {
            ++mismatches;
          }
          bus_->PostMsg(worker, "Echo", request);
        }
      });
    }
  }
  EXPECT_EQ(mismatches.load(), 0);
  PropertyBag reply;  // after the last posts: each queue is drained once this is answered
  ASSERT_EQ(bus_->SendMsg("EchoA", "Flush", PropertyBag(), reply), kRespHandled);
  ASSERT_EQ(bus_->SendMsg("EchoB", "Flush", PropertyBag(), reply), kRespHandled);
  EXPECT_EQ(handled.load(), 2 * kThreads * kPerThread + 2);
}

// No vault worker is installed. Every operation, the empty one included, must give kRespNotHandled
// and clear out, which starts as {9, 9}.
TEST_F(WorkerTest, KeyVaultCallWithoutVaultIsNotHandled) {
  for (const char* operation : {"Encrypt", "Decrypt", "GetKey", ""}) {
    SCOPED_TRACE(operation);
    PropertyBag reply;
    std::vector<uint8_t> out = {9, 9};
    EXPECT_EQ(KeyVaultCall(operation, PropertyBag(), reply, {1, 2, 3}, &out), kRespNotHandled);
    EXPECT_TRUE(out.empty());
  }
}

// KeyVaultCall hands the bytes to the kKeyVaultWorker worker as "binaryIn" and returns its
// "binaryOut" through out. Other request keys such as "key" reach the handler too, and the
// caller's request never gains "binaryIn".
TEST_F(WorkerTest, KeyVaultCallPassesBinariesThroughTheVaultWorker) {
  Install(kKeyVaultWorker,
          [](const corestring& operation, PropertyBag& request, PropertyBag& reply) {
            if (operation != "Reverse") return false;
            std::vector<uint8_t> data = request.getBinary("binaryIn");
            std::reverse(data.begin(), data.end());
            reply.setBinary("binaryOut", data);
            reply.set("key", request.get("key"));
            return true;
          });
  PropertyBag request;
  request.set("key", "k1");
  PropertyBag reply;
  std::vector<uint8_t> out;
  ASSERT_EQ(KeyVaultCall("Reverse", request, reply, {1, 2, 3}, &out), kRespHandled);
  EXPECT_EQ(out, (std::vector<uint8_t>{3, 2, 1}));
  EXPECT_EQ(reply.get("key"), "k1");
  EXPECT_FALSE(request.contains("binaryIn"));
  // The handler returns false for any operation but "Reverse", so the call reports
  // kRespNotHandled.
  EXPECT_EQ(KeyVaultCall("Unknown", request, reply, {1}, &out), kRespNotHandled);
}

}  // namespace
}  // namespace CORE
