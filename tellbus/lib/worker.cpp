/*
 * Runs a worker. Start launches a jthread whose Run loop takes envelopes through NextMessage and
 * hands each to Deliver. Deliver calls Handle with a fresh work item and completes the envelope's
 * pending reply when there is one. Enqueue and Stop share queue_ and stopping_ under mutex_, and
 * cv_ wakes the thread. While a handler on this thread waits for an answer, WaitServingSends takes
 * sent envelopes ahead of posted ones, and Wake makes it look at its reply again.
 */
#include "worker.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "tellbus/log.h"

namespace CORE::internal {
namespace {

constexpr char kLogModule[] = "tellbus";

// Only Run sets this, on the worker's own thread, so Current is null on every other thread.
thread_local Worker* current_worker = nullptr;

// Releases a work item when its handler is done, also when the handler throws.
struct ReleaseWorkItem {
  void operator()(WorkItem* item) const { item->Release(); }
};
using WorkItemRef = std::unique_ptr<WorkItem, ReleaseWorkItem>;

// A sent envelope carries the sender's pending reply; a posted one has none.
bool IsSent(const std::shared_ptr<Envelope>& envelope) { return envelope->pending != nullptr; }

}  // namespace

std::shared_ptr<Worker> Worker::Start(Setup setup) {
  std::shared_ptr<Worker> worker(new Worker(std::move(setup)));
  // The lambda holds a shared_ptr, which keeps the worker alive until Run returns.
  worker->thread_ = std::jthread([worker](std::stop_token stop) { worker->Run(std::move(stop)); });
  return worker;
}

Worker* Worker::Current() { return current_worker; }

bool Worker::Enqueue(std::shared_ptr<Envelope> envelope) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(envelope));
  }
  cv_.notify_all();
  return true;
}

void Worker::Stop() {
  std::deque<std::shared_ptr<Envelope>> waiting;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // stopping_ is set and queue_ emptied under one lock, so nothing can be queued afterwards and
    // NextMessage returns null once the stop is requested.
    waiting.swap(queue_);
  }
  thread_.request_stop();
  for (const auto& envelope : waiting) {
    // Only sent envelopes have a waiter to answer; posted ones are dropped.
    if (envelope->pending) envelope->pending->Complete(kRespNotHandled, PropertyBag());
  }
}

void Worker::Join() {
  if (!thread_.joinable()) return;
  // A handler removing its own worker cannot wait for itself; its thread ends after it returns.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Worker::Detach() {
  if (thread_.joinable()) thread_.detach();
}

int Worker::Handle(const corestring& message, PropertyBag& request, PropertyBag& reply) {
  try {
    // The item is released on every way out, a throw included. A null item counts as not handled.
    WorkItemRef item(setup_.factory(setup_.context));
    if (!item) return kRespNotHandled;
    if (!item->MessageHandler(message, request, reply)) return kRespNotHandled;
    return reply.hasError() ? kRespError : kRespHandled;
  } catch (const std::exception& error) {
    __SysMessage(kLogError, kLogModule, "worker %s: handler of message %s threw: %s",
                 setup_.name.c_str(), message.c_str(), error.what());
  } catch (...) {
    __SysMessage(kLogError, kLogModule, "worker %s: handler of message %s threw",
                 setup_.name.c_str(), message.c_str());
  }
  // Anything the handler put in the reply before throwing is discarded.
  reply = PropertyBag();
  return kRespNotHandled;
}

bool Worker::WaitServingSends(PendingReply& pending,
                              std::optional<PendingReply::Clock::time_point> deadline) {
  std::unique_lock lock(mutex_);
  // Posted envelopes do not wake this wait; they stay queued until the handler returns.
  auto ready = [&] { return pending.IsDone() || std::ranges::any_of(queue_, IsSent); };
  while (!pending.IsDone()) {
    // Sent envelopes run out of order and without the lock, so their handlers can send again and
    // nest here. For A -> B -> A, B's envelope runs here, B answers A, and Wake ends this wait.
    if (std::shared_ptr<Envelope> sent = TakeFirstSent()) {
      lock.unlock();
      Deliver(*sent);
      lock.lock();
      continue;
    }
    if (!deadline) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_until(lock, *deadline, ready)) {
      return false;
    }
  }
  return true;
}

void Worker::Wake() {
  // Taking the lock orders this wake-up after the waiter's look at its reply: no lost wake-up.
  { std::lock_guard lock(mutex_); }
  cv_.notify_all();
}

void Worker::Run(std::stop_token stop) {
  current_worker = this;
  SetCurrentThreadName(setup_.name.c_str());
  while (std::shared_ptr<Envelope> envelope = NextMessage(stop)) Deliver(*envelope);
}

std::shared_ptr<Envelope> Worker::NextMessage(std::stop_token& stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return nullptr;
  std::shared_ptr<Envelope> next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

std::shared_ptr<Envelope> Worker::TakeFirstSent() {
  auto it = std::ranges::find_if(queue_, IsSent);
  if (it == queue_.end()) return nullptr;
  std::shared_ptr<Envelope> sent = std::move(*it);
  queue_.erase(it);
  return sent;
}

void Worker::Deliver(Envelope& envelope) {
  PropertyBag reply;
  const int resp_type = Handle(envelope.message, envelope.request, reply);
  // A posted envelope's result and reply are dropped.
  if (envelope.pending) envelope.pending->Complete(resp_type, std::move(reply));
}

}  // namespace CORE::internal
