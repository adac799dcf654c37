#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace xmlapi {

// The threads that run request handlers, apart from the network threads: a handler may wait on
// the agent without time limit while other connections keep being served. A thread is added
// whenever a task finds none idle, up to `max_threads`; beyond that tasks queue.
class HandlerPool {
 public:
  explicit HandlerPool(size_t max_threads) : max_threads_(max_threads == 0 ? 1 : max_threads) {}
  ~HandlerPool() { Stop(); }
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Queues `task`; ignored once Stop was called.
  void Post(std::function<void()> task);

  // Runs what is queued, then ends and joins the threads. Idempotent.
  void Stop();

  size_t ThreadCountForTest();

 private:
  void Run();

  const size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::vector<std::thread> threads_;         // guarded by mutex_
  size_t idle_ = 0;                          // threads waiting for a task; guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
};

}  // namespace xmlapi
