/*
 * Runs a corerunnable on a detached thread and tracks it, either in its group or, without a group,
 * in its own single handle and id. Start takes a reference for the thread and launches it held on
 * a resume event. It then records the id and handle and only afterwards lets the thread run, so
 * the thread is recorded before its body starts. ThreadBody runs the work through the wrapper,
 * leaves the group, drops its reference and signals its handle event last. Thread ids come from a
 * process-wide counter starting at 1.
 */
#include "xmlapi/plugin/corerunnable.h"

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error.h"
#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/runner_log.h"

namespace xmlapi {
namespace {

std::atomic<uint32_t> g_next_thread_id{1};

std::mutex g_fail_mutex;
std::string g_fail_name;  // guarded by g_fail_mutex

void ThrowIfFailingForTest(const std::string& name) {
  std::lock_guard lock(g_fail_mutex);
  // An empty name never matches, so the hook is off until a test sets one.
  if (!g_fail_name.empty() && g_fail_name == name) {
    throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused");
  }
}

// Threads start held at `resume`, so that they are recorded before they run (the effect of
// creating a thread suspended).
void Launch(void (*body)(corerunnable*, uint32_t, ThreadHandle, std::shared_ptr<ManualResetEvent>),
            corerunnable* self, uint32_t id, const ThreadHandle& handle,
            const std::shared_ptr<ManualResetEvent>& resume) {
  ThrowIfFailingForTest(self->name());
  std::thread(body, self, id, handle, resume).detach();
}

}  // namespace

corerunnable::corerunnable(std::string name, corethreadgroup* group, corethreadwrapper* wrapper)
    : name_(std::move(name)),
      group_(group),
      wrapper_(wrapper != nullptr ? wrapper : DefaultThreadWrapper()) {
  // The group and the wrapper are reference-counted and held for the runnable's lifetime; the
  // destructor releases both.
  if (group_ != nullptr) group_->AddRef();
  wrapper_->AddRef();
}

corerunnable::~corerunnable() {
  if (group_ != nullptr) group_->Release();
  wrapper_->Release();
}

uint32_t corerunnable::Start() {
  // Without a group only one thread may run at a time. The counter is raised first and lowered
  // again if a thread is already running, so two concurrent calls to Start cannot both pass.
  if (group_ == nullptr && running_.fetch_add(1) >= 1) {
    running_.fetch_sub(1);
    RunnerLog(kModule, kLogError, "corerunnable: ONLY ONE THREAD ALLOWED WHEN NO GROUP, name=%s",
              name_.c_str());
    return platform::kErrorAlreadyExists;
  }
  AddRef();  // the thread's own reference
  const uint32_t id = g_next_thread_id.fetch_add(1);
  auto handle = std::make_shared<ManualResetEvent>();
  auto resume = std::make_shared<ManualResetEvent>();
  try {
    Launch(&corerunnable::ThreadBody, this, id, handle, resume);
  } catch (const std::system_error& failure) {
    RunnerLog(kModule, kLogError,
              "corerunnable: FAILED TO CREATE THREAD, name=%s with error %d, %d", name_.c_str(),
              failure.code().value(), static_cast<int>(platform::kErrorNotEnoughMemory));
    if (group_ == nullptr) running_.fetch_sub(1);
    Release();
    return platform::kErrorNotEnoughMemory;
  }
  // Recording before resume->Set() ensures that LeaveGroup never runs before the thread is
  // registered.
  Record(id, handle);
  resume->Set();
  return platform::kErrorSuccess;
}

void corerunnable::Record(uint32_t id, const ThreadHandle& handle) {
  if (group_ != nullptr) {
    group_->Add(id, handle);
  } else {
    std::lock_guard lock(handle_mutex_);
    handle_ = handle;  // the previous thread's handle is closed here
    thread_id_.store(id);
  }
  // in_all_threads_ marks the thread as already added, so EnsureInAllThreadsGroup adds nothing
  // more.
  if (corethreadgroup* all = AllThreadsGroup()) {
    all->Add(id, handle);
    in_all_threads_.store(true);
  }
}

void corerunnable::EnsureInAllThreadsGroup(uint32_t id, const ThreadHandle& handle) {
  corethreadgroup* all = AllThreadsGroup();
  // The exchange makes the addition happen once; a runnable with a group copies its whole group
  // in.
  if (all == nullptr || in_all_threads_.exchange(true)) return;
  if (group_ != nullptr) {
    all->CopyFrom(*group_);
  } else {
    all->Add(id, handle);
  }
}

void corerunnable::TraceBegin() const {
  if (!ThreadTracingEnabled()) return;
  corethreadgroup* all = AllThreadsGroup();
  RunnerLog(kThreadsCategory, kLogTrace, "Begin '%s', count=%u, wrapper=0x%p, group=0x%p",
            LogName(), static_cast<unsigned>(all != nullptr ? all->Count() : 0),
            static_cast<const void*>(wrapper_), static_cast<const void*>(group_));
}

void corerunnable::TraceEnd() const {
  if (!ThreadTracingEnabled()) return;
  corethreadgroup* all = AllThreadsGroup();
  RunnerLog(kThreadsCategory, kLogTrace, "End '%s', count=%u, group=%u", LogName(),
            static_cast<unsigned>(all != nullptr ? all->Count() : 0),
            static_cast<unsigned>(group_ != nullptr ? group_->Count() : 0));
}

// Mirrors Record. With a group, the id is dropped; without one, the single handle and id are
// cleared and the running count is lowered, so Start may be called again.
void corerunnable::LeaveGroup(uint32_t id) {
  if (group_ != nullptr) {
    group_->Remove(id);
    return;
  }
  {
    std::lock_guard lock(handle_mutex_);
    handle_.reset();
    thread_id_.store(0);
  }
  running_.fetch_sub(1);
}

void corerunnable::ThreadBody(corerunnable* self, uint32_t id, ThreadHandle handle,
                              std::shared_ptr<ManualResetEvent> resume) {
  // Blocks until Start has recorded this thread.
  resume->Wait();
  self->EnsureInAllThreadsGroup(id, handle);
  if (!self->name_.empty()) CORE::SetCurrentThreadName(self->name_.c_str());
  self->TraceBegin();
  self->wrapper_->Run(*self);
  self->TraceEnd();
  // Lets a waiter that was woken by this thread's work run before the thread leaves its group.
  std::this_thread::yield();
  self->LeaveGroup(id);
  self->Release();  // may destroy the runnable: nothing of it is used below
  if (corethreadgroup* all = AllThreadsGroup()) all->Remove(id);
  // The handle event is set last, after the thread has left every group, so anyone waiting on it
  // sees the thread fully gone.
  handle->Set();
}

// Affects only threads started after the call; an empty name turns the hook off.
void FailThreadCreationForTest(std::string_view name) {
  std::lock_guard lock(g_fail_mutex);
  g_fail_name = std::string(name);
}

}  // namespace xmlapi
