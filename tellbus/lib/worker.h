#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "envelope.h"
#include "pending_reply.h"
#include "tellbus/tellbus.h"

namespace CORE::internal {

// One worker: a queue of messages and the thread that runs them, one at a time and in arrival
// order. Each message gets a fresh work item from the factory, released after its handler.
//
// Synchronous cycles: while a handler of this worker waits in SendMsg, the thread keeps running
// messages *sent* to this worker (posted ones wait until the handler returns), so A -> B -> A
// answers instead of deadlocking, and every handler of a worker still runs on its own thread.
class Worker : public std::enable_shared_from_this<Worker> {
 public:
  struct Setup {
    WorkItemFactory factory = nullptr;
    void* context = nullptr;
    std::string name;
    std::string description;
    uint32_t flags = 0;
    void* owner = nullptr;
  };

  // Creates the worker and starts its thread.
  static std::shared_ptr<Worker> Start(Setup setup);

  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  const std::string& name() const { return setup_.name; }

  // The worker whose thread is calling, or null on any other thread.
  static Worker* Current();

  // Queues a message; false once the worker is stopping (the message is then not delivered).
  bool Enqueue(std::shared_ptr<Envelope> envelope);

  // Refuses new messages, answers waiting ones kRespNotHandled and lets a running handler finish.
  void Stop();
  // After Stop: waits for the thread to end (from another thread), or lets it end on its own.
  void Join();
  void Detach();

  // Runs one message on the calling thread; returns its result and fills `reply`.
  int Handle(const corestring& message, PropertyBag& request, PropertyBag& reply);

  // Only on this worker's thread: waits for `pending` (until `deadline`, when given) while
  // running messages sent to this worker. True when answered.
  bool WaitServingSends(PendingReply& pending,
                        std::optional<PendingReply::Clock::time_point> deadline);

  // Wakes a WaitServingSends loop so that it looks at its reply again.
  void Wake();

 private:
  explicit Worker(Setup setup) : setup_(std::move(setup)) {}

  void Run(std::stop_token stop);
  std::shared_ptr<Envelope> NextMessage(std::stop_token& stop);
  std::shared_ptr<Envelope> TakeFirstSent();  // caller holds mutex_
  void Deliver(Envelope& envelope);

  const Setup setup_;
  std::mutex mutex_;
  std::condition_variable_any cv_;               // queue_ changed, stop asked, or a reply came
  std::deque<std::shared_ptr<Envelope>> queue_;  // guarded by mutex_
  bool stopping_ = false;                        // guarded by mutex_
  // Set once by Start, before the worker is shared. The thread holds a reference to the worker
  // until it ends and the bus holds one until it has joined or detached the thread, so a worker
  // is never destroyed with a joinable thread.
  std::jthread thread_;
};

}  // namespace CORE::internal
