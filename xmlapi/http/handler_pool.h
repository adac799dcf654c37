#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace xmlapi {

// The threads that run request handlers, apart from the network threads. Tasks start threads up
// to `eager_threads` (about one per processor: more only contend for the same cores). A handler
// may wait on the agent without time limit, so when tasks are waiting and none has finished for
// `stall_interval`, one more thread is added, up to `max_threads`: other clients keep being
// served while some wait.
class HandlerPool {
 public:
  static constexpr std::chrono::milliseconds kStallInterval{50};

  // At most `max_queued` tasks wait for a thread at once (see TryPost).
  HandlerPool(size_t eager_threads, size_t max_threads,
              std::chrono::milliseconds stall_interval = kStallInterval,
              size_t max_queued = SIZE_MAX);
  ~HandlerPool() { Stop(); }
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Queues `task`; ignored once Stop was called.
  void Post(std::function<void()> task);

  // Queues `task` unless `max_queued` tasks wait already, in which case it is dropped and false
  // is answered. Ignored (true) once Stop was called.
  bool TryPost(std::function<void()> task);

  // Runs what is queued, then ends and joins the threads. Idempotent.
  void Stop();

  size_t ThreadCountForTest();

 private:
  void Run();
  void Watch();
  void AddThreadLocked();
  void QueueLocked(std::function<void()> task);

  const size_t eager_threads_;
  const size_t max_threads_;
  const std::chrono::milliseconds stall_interval_;
  const size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a task was queued, or the pool stops
  std::condition_variable stopping_changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::vector<std::thread> threads_;         // guarded by mutex_
  size_t idle_ = 0;                          // threads waiting for a task; guarded by mutex_
  uint64_t finished_ = 0;                    // tasks run to their end; guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread watcher_;
};

}  // namespace xmlapi
