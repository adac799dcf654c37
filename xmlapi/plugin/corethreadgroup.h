#pragma once

// A set of running threads that can be waited for together.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tellbus/coreref.h"
#include "tellbus/tellbus.h"
#include "xmlapi/plugin/thread_handle.h"

namespace xmlapi {

// Reference-counted map from thread id to thread handle. Thread-safe.
class corethreadgroup : public CORE::coreref {
 public:
  // After this long a wait names the threads it still waits for, once.
  static constexpr std::chrono::milliseconds kReportAfter{2000};
  // A wait looks at one thread for at most this long before it looks at the map again.
  static constexpr std::chrono::milliseconds kWaitSlice{1000};

  // Records (or replaces) the thread `id`.
  void Add(uint32_t id, ThreadHandle handle);
  // Forgets the thread `id`, closing the group's handle.
  void Remove(uint32_t id);
  // Copies every entry of `other` into this group.
  void CopyFrom(const corethreadgroup& other);
  size_t Count() const;

  // Waits until every thread of the group has ended or `timeout_ms` has passed
  // (CORE::kWaitForever: no limit). Returns at once while the process is being torn down.
  void Wait(uint32_t timeout_ms);

 private:
  // The first entry, or nothing when the group is empty.
  std::optional<std::pair<uint32_t, ThreadHandle>> First() const;
  // Forgets `id` only when it still holds `handle`.
  void RemoveIfSame(uint32_t id, const ThreadHandle& handle);
  // " 3 7 12": the ids of the threads in the group.
  std::string IdList() const;

  mutable std::mutex mutex_;
  std::map<uint32_t, ThreadHandle> threads_;  // guarded by mutex_
};

// The process-wide group of every thread the runner started; null until created. Never
// destroyed, so threads that end late never touch a dead object.
corethreadgroup* AllThreadsGroup();
// Creates the all-threads group when it does not exist yet.
void CreateAllThreadsGroup();

}  // namespace xmlapi
