#include "xmlapi/http/handler_pool.h"

#include <algorithm>

#include "tellbus/tellbus.h"

namespace xmlapi {

HandlerPool::HandlerPool(size_t eager_threads, size_t max_threads,
                         std::chrono::milliseconds stall_interval, size_t max_queued)
    : eager_threads_(std::max<size_t>(eager_threads, 1)),
      max_threads_(std::max(max_threads, std::max<size_t>(eager_threads, 1))),
      stall_interval_(stall_interval),
      max_queued_(std::max<size_t>(max_queued, 1)) {
  if (max_threads_ > eager_threads_) watcher_ = std::thread([this] { Watch(); });
}

void HandlerPool::Post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  QueueLocked(std::move(task));
}

bool HandlerPool::TryPost(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return true;
  // Tasks an idle thread is about to pick up are not waiting.
  if (tasks_.size() >= max_queued_ + idle_) return false;
  QueueLocked(std::move(task));
  return true;
}

void HandlerPool::QueueLocked(std::function<void()> task) {
  tasks_.push_back(std::move(task));
  if (idle_ < tasks_.size() && threads_.size() < eager_threads_) {
    AddThreadLocked();
  } else {
    ready_.notify_one();
  }
}

void HandlerPool::Stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    ready_.notify_all();
    stopping_changed_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (std::thread& thread : threads) thread.join();
}

size_t HandlerPool::ThreadCountForTest() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void HandlerPool::AddThreadLocked() {
  threads_.emplace_back([this] { Run(); });
}

void HandlerPool::Run() {
  CORE::SetCurrentThreadName("XmlApi Request");
  std::unique_lock lock(mutex_);
  while (true) {
    ++idle_;
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (tasks_.empty()) return;  // stopping with nothing left to run
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // a task's captures are released outside the lock too
    lock.lock();
    ++finished_;
  }
}

// Adds a thread when tasks wait and no task finished for a whole interval: every thread is
// then held up (by the agent, say), not merely busy.
void HandlerPool::Watch() {
  std::unique_lock lock(mutex_);
  uint64_t seen = finished_;
  while (!stopping_) {
    stopping_changed_.wait_for(lock, stall_interval_, [this] { return stopping_; });
    bool stalled = tasks_.size() > idle_ && finished_ == seen;
    if (!stopping_ && stalled && threads_.size() < max_threads_) AddThreadLocked();
    seen = finished_;
  }
}

}  // namespace xmlapi
