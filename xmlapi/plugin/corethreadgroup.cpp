/*
 * Keeps a locked map from thread id to handle for each group, and lets a caller wait for the whole
 * group in bounded slices. Wait keeps taking the lowest-id entry, waits on it for at most one
 * slice and drops it once it has ended, so threads added during a wait are waited for too. The
 * process-wide group is made lazily through an atomic pointer and is never freed.
 */
#include "xmlapi/plugin/corethreadgroup.h"

#include <algorithm>
#include <atomic>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/runner_log.h"

namespace xmlapi {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<corethreadgroup*> g_all_threads{nullptr};

}  // namespace

void corethreadgroup::Add(uint32_t id, ThreadHandle handle) {
  std::lock_guard lock(mutex_);
  threads_[id] = std::move(handle);
}

void corethreadgroup::Remove(uint32_t id) {
  std::lock_guard lock(mutex_);
  threads_.erase(id);
}

void corethreadgroup::CopyFrom(const corethreadgroup& other) {
  if (&other == this) return;
  // The other group is copied under its own lock only, then merged under this one's, so two groups
  // are never locked at once; insert keeps this group's entry when an id is in both.
  std::map<uint32_t, ThreadHandle> copy;
  {
    std::lock_guard lock(other.mutex_);
    copy = other.threads_;
  }
  std::lock_guard lock(mutex_);
  threads_.insert(copy.begin(), copy.end());
}

size_t corethreadgroup::Count() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::optional<std::pair<uint32_t, ThreadHandle>> corethreadgroup::First() const {
  std::lock_guard lock(mutex_);
  if (threads_.empty()) return std::nullopt;
  return *threads_.begin();
}

void corethreadgroup::RemoveIfSame(uint32_t id, const ThreadHandle& handle) {
  std::lock_guard lock(mutex_);
  auto it = threads_.find(id);
  if (it != threads_.end() && it->second == handle) threads_.erase(it);
}

std::string corethreadgroup::IdList() const {
  std::lock_guard lock(mutex_);
  std::string ids;
  for (const auto& entry : threads_) ids += " " + std::to_string(entry.first);
  return ids;
}

void corethreadgroup::Wait(uint32_t timeout_ms) {
  if (ProcessIsTearingDown()) return;
  const bool forever = timeout_ms == CORE::kWaitForever;
  const Clock::time_point began = Clock::now();
  milliseconds remaining(forever ? 0 : timeout_ms);
  bool reported = false;
  while (std::optional<std::pair<uint32_t, ThreadHandle>> entry = First()) {
    auto [id, handle] = std::move(*entry);
    if (!handle) {  // a handle that was never valid: nothing to wait for
      Remove(id);
      continue;
    }
    if (!reported && Clock::now() - began > kReportAfter) {
      RunnerLog(kModule, kLogWarn, "corethreadgroup::wait threadIds:%s", IdList().c_str());
      reported = true;
    }
    const milliseconds slice = forever ? kWaitSlice : std::min(kWaitSlice, remaining);
    const Clock::time_point slice_began = Clock::now();
    if (handle->WaitFor(slice.count())) {
      // Only an entry still holding this handle is dropped, so a thread re-added under the same id
      // meanwhile stays.
      RemoveIfSame(id, handle);
    } else if (!forever && remaining < kWaitSlice) {
      break;
    }
    if (forever) continue;
    remaining -= std::chrono::duration_cast<milliseconds>(Clock::now() - slice_began);
    if (remaining <= milliseconds::zero()) break;
  }
  if (reported) RunnerLog(kModule, kLogInfo, "corethreadgroup::wait done");
}

corethreadgroup* AllThreadsGroup() { return g_all_threads.load(std::memory_order_acquire); }

void CreateAllThreadsGroup() {
  if (AllThreadsGroup() != nullptr) return;
  auto* group = new corethreadgroup;
  corethreadgroup* expected = nullptr;
  // When two callers race, only one group is stored and the loser releases the one it made.
  if (!g_all_threads.compare_exchange_strong(expected, group, std::memory_order_acq_rel)) {
    group->Release();
  }
}

}  // namespace xmlapi
