#pragma once

// The plug-in's thread runner: a runnable is a reference-counted piece of work that runs on a
// thread of its own, optionally as a member of a thread group. Every thread it starts is also
// recorded in the all-threads group (when that exists), which the plug-in's exit waits for.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "tellbus/coreref.h"
#include "xmlapi/framework/event.h"
#include "xmlapi/plugin/corethreadgroup.h"
#include "xmlapi/plugin/corethreadwrapper.h"
#include "xmlapi/plugin/thread_handle.h"

namespace xmlapi {

class corerunnable : public CORE::coreref {
 public:
  // `group` and `wrapper` may be null (no group; the default wrapper). Both are referenced for
  // the runnable's lifetime.
  corerunnable(std::string name, corethreadgroup* group, corethreadwrapper* wrapper = nullptr);
  ~corerunnable() override;

  // Starts a thread running Run(). The thread holds its own reference, so the caller may
  // release its reference right after. Without a group only one thread may run at a time.
  // Returns 0, or a system error number (the failure is logged through the runner's log).
  uint32_t Start();

  // The work, called on the new thread.
  virtual void Run() = 0;

  const std::string& name() const { return name_; }
  // The id of the thread running now (runnables without a group), else 0.
  uint32_t thread_id() const { return thread_id_.load(); }

 private:
  static void ThreadBody(corerunnable* self, uint32_t id, ThreadHandle handle,
                         std::shared_ptr<ManualResetEvent> resume);
  // Records the new thread in the group or in the runnable, and in the all-threads group.
  void Record(uint32_t id, const ThreadHandle& handle);
  void EnsureInAllThreadsGroup(uint32_t id, const ThreadHandle& handle);
  void TraceBegin() const;
  void TraceEnd() const;
  void LeaveGroup(uint32_t id);
  const char* LogName() const { return name_.empty() ? "UNNAMED" : name_.c_str(); }

  const std::string name_;
  corethreadgroup* const group_;      // referenced; may be null
  corethreadwrapper* const wrapper_;  // referenced; never null
  std::atomic<uint32_t> thread_id_{0};
  std::atomic<bool> in_all_threads_{false};
  std::atomic<int> running_{0};  // threads running, counted only without a group
  std::mutex handle_mutex_;
  ThreadHandle handle_;  // guarded by handle_mutex_; runnables without a group
};

// Tests only: starting a thread named `name` fails as if the system had no resources left.
// An empty name turns the failure off.
void FailThreadCreationForTest(std::string_view name);

}  // namespace xmlapi
