#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"

namespace CORE::internal {

// Where the sender of a synchronous message waits for its answer. Shared between the sender and
// the message in the worker's queue, so a reply that comes after the sender gave up lands here
// and is freed with the message: the sender's own reply bag is never touched from another thread.
class PendingReply {
 public:
  using Clock = std::chrono::steady_clock;

  // `on_complete` runs after the answer is stored; a worker thread that waits in SendMsg uses it
  // to wake its own message loop.
  explicit PendingReply(std::function<void()> on_complete = {})
      : on_complete_(std::move(on_complete)) {}

  // Stores the answer (the first one wins) and wakes the waiter.
  void Complete(int resp_type, PropertyBag reply) {
    {
      std::lock_guard lock(mutex_);
      if (done_.load(std::memory_order_relaxed)) return;
      resp_type_ = resp_type;
      reply_ = std::move(reply);
      done_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    if (on_complete_) on_complete_();
  }

  bool IsDone() const { return done_.load(std::memory_order_acquire); }

  // Waits until answered or until `deadline` (none when empty); true when answered.
  bool Wait(std::optional<Clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    auto answered = [this] { return done_.load(std::memory_order_relaxed); };
    if (!deadline) {
      cv_.wait(lock, answered);
      return true;
    }
    return cv_.wait_until(lock, *deadline, answered);
  }

  // Moves the answer out; only after IsDone() or Wait() returned true.
  int Take(PropertyBag* reply) {
    std::lock_guard lock(mutex_);
    *reply = std::move(reply_);
    return resp_type_;
  }

 private:
  const std::function<void()> on_complete_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<bool> done_{false};    // written under mutex_, read without it by IsDone
  int resp_type_ = kRespNotHandled;  // guarded by mutex_
  PropertyBag reply_;                // guarded by mutex_
};

}  // namespace CORE::internal
