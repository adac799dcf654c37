/*
 * Implements the process's message bus: a mutex-guarded map of workers by name, into which SendMsg
 * and PostMsg deliver a copied request as an Envelope on the target worker's queue. PostMsg
 * returns once the envelope is queued; SendMsg attaches a PendingReply and waits on it up to a
 * deadline, or runs the handler directly when called on the target worker's own thread.
 * IsWorkerInstalled waits on a condition variable that AddWorkerEx signals, and KeyVaultCall wraps
 * SendMsg to the key vault worker with binary fields.
 */
#include "tellbus/tellbus.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "envelope.h"
#include "pending_reply.h"
#include "tellbus/exception.h"
#include "tellbus/log.h"
#include "worker.h"

namespace CORE {
namespace {

using internal::Envelope;
using internal::PendingReply;
using internal::Worker;

constexpr char kLogModule[] = "tellbus";

std::optional<PendingReply::Clock::time_point> DeadlineAfter(uint32_t timeout_ms) {
  // kWaitForever gives no deadline; otherwise a timeout of, say, 250 gives now plus 250 ms.
  if (timeout_ms == kWaitForever) return std::nullopt;
  return PendingReply::Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// What a sender's reply does when answered: a worker thread waiting in SendMsg sleeps in its own
// message loop, which must be woken; any other thread sleeps on the reply itself.
std::function<void()> WakerFor(Worker* waiting_worker) {
  // A caller that is no worker gets an empty function and waits on the reply itself.
  if (waiting_worker == nullptr) return {};
  // Holds the worker weakly, so a reply answered after the worker is gone neither keeps it alive
  // nor wakes it.
  return [weak = waiting_worker->weak_from_this()] {
    if (std::shared_ptr<Worker> worker = weak.lock()) worker->Wake();
  };
}

// The workers of this process by name (names compare exactly).
class Bus final : public Tellbus {
 public:
  void AddWorkerEx(WorkItemFactory factory, void* context, const char* name,
                   const char* description, uint32_t flags, void* owner) override;
  bool RemoveWorker(const char* name, bool wait) override;
  bool IsWorkerInstalled(const char* name, uint32_t timeout_ms) override;
  int SendMsg(const char* worker, const char* message, const PropertyBag& request,
              PropertyBag& reply, uint32_t timeout_ms) override;
  int PostMsg(const char* worker, const char* message, const PropertyBag& bag) override;
  int KeyVaultCall(const char* operation, const PropertyBag& request, PropertyBag& reply,
                   const std::vector<uint8_t>& binary_in,
                   std::vector<uint8_t>* binary_out) override;

 private:
  std::shared_ptr<Worker> Find(const char* name);
  int WaitForAnswer(PendingReply& pending, uint32_t timeout_ms, PropertyBag& reply);

  std::mutex mutex_;
  std::condition_variable installed_;  // signalled, under mutex_, when a worker is added
  // std::less<> lets find and contains take the const char* name without building a std::string.
  std::map<std::string, std::shared_ptr<Worker>, std::less<>> workers_;  // guarded by mutex_
};

void Bus::AddWorkerEx(WorkItemFactory factory, void* context, const char* name,
                      const char* description, uint32_t flags, void* owner) {
  if (factory == nullptr) throw coreException("AddWorkerEx: no work item factory");
  if (name == nullptr || *name == '\0') throw coreException("AddWorkerEx: no worker name");
  std::lock_guard lock(mutex_);
  // A duplicate name throws instead of replacing, so the installed worker keeps running.
  if (workers_.contains(name)) {
    throw coreException(corestring().printf("AddWorkerEx: worker %s is already installed", name));
  }
  workers_.emplace(name, Worker::Start({.factory = factory,
                                        .context = context,
                                        .name = name,
                                        .description = description ? description : "",
                                        .flags = flags,
                                        .owner = owner}));
  // Wakes IsWorkerInstalled callers, which re-check their name under the lock.
  installed_.notify_all();
  __SysMessage(kLogDebug, kLogModule, "worker %s installed", name);
}

bool Bus::RemoveWorker(const char* name, bool wait) {
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard lock(mutex_);
    // A null name counts as not installed.
    auto it = name ? workers_.find(name) : workers_.end();
    if (it == workers_.end()) return false;
    worker = std::move(it->second);
    workers_.erase(it);
  }
  // Stopped and joined or detached outside the lock, so waiting for the worker's thread never
  // blocks other threads' bus calls.
  worker->Stop();
  if (wait) {
    worker->Join();
  } else {
    worker->Detach();
  }
  __SysMessage(kLogDebug, kLogModule, "worker %s removed", name);
  return true;
}

bool Bus::IsWorkerInstalled(const char* name, uint32_t timeout_ms) {
  if (name == nullptr) return false;
  std::unique_lock lock(mutex_);
  // Checked before the first wait and on each wakeup, which covers spurious wakes and a worker
  // installed before the call.
  auto present = [&] { return workers_.contains(name); };
  if (timeout_ms == kWaitForever) {
    installed_.wait(lock, present);
    return true;
  }
  // wait_for with a predicate returns the predicate's last result, so a worker installed just at
  // the deadline still counts.
  return installed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), present);
}

int Bus::SendMsg(const char* worker, const char* message, const PropertyBag& request,
                 PropertyBag& reply, uint32_t timeout_ms) {
  // Copied before `reply` is touched: a caller may pass one bag as both.
  auto envelope = std::make_shared<Envelope>(Envelope{message ? message : "", request, nullptr});
  // Cleared first, so every early return leaves an empty reply.
  reply = PropertyBag();
  std::shared_ptr<Worker> target = Find(worker);
  if (!target) return kRespNotHandled;

  Worker* current = Worker::Current();
  // The worker's thread is the caller: queueing would wait for ourselves, so run it here.
  if (current == target.get()) return target->Handle(envelope->message, envelope->request, reply);

  envelope->pending = std::make_shared<PendingReply>(WakerFor(current));
  // Kept here because the envelope is moved into the target's queue.
  std::shared_ptr<PendingReply> pending = envelope->pending;
  // A refused enqueue is reported at once, with nothing to wait for.
  if (!target->Enqueue(std::move(envelope))) return kRespNotHandled;
  return WaitForAnswer(*pending, timeout_ms, reply);
}

int Bus::WaitForAnswer(PendingReply& pending, uint32_t timeout_ms, PropertyBag& reply) {
  const auto deadline = DeadlineAfter(timeout_ms);
  Worker* current = Worker::Current();
  // A worker thread waits in its own message loop, woken through the function WakerFor built; any
  // other thread blocks on the reply.
  const bool answered =
      current ? current->WaitServingSends(pending, deadline) : pending.Wait(deadline);
  // On timeout the reply stays as SendMsg cleared it.
  if (!answered) return kRespTimeout;
  return pending.Take(&reply);
}

int Bus::PostMsg(const char* worker, const char* message, const PropertyBag& bag) {
  std::shared_ptr<Worker> target = Find(worker);
  if (!target) return kRespNotHandled;
  auto envelope = std::make_shared<Envelope>(Envelope{message ? message : "", bag, nullptr});
  // Handled means queued, not processed.
  return target->Enqueue(std::move(envelope)) ? kRespHandled : kRespNotHandled;
}

int Bus::KeyVaultCall(const char* operation, const PropertyBag& request, PropertyBag& reply,
                      const std::vector<uint8_t>& binary_in, std::vector<uint8_t>* binary_out) {
  // A copy, so the caller's request never gets the binaryIn field.
  PropertyBag vault_request(request);
  vault_request.setBinary("binaryIn", binary_in);
  const int resp_type = SendMsg(kKeyVaultWorker, operation, vault_request, reply, kWaitForever);
  // The input may be a plain text to encipher.
  vault_request.removeAndWipe("binaryIn");
  if (binary_out) *binary_out = reply.getBinary("binaryOut");
  return resp_type;
}

std::shared_ptr<Worker> Bus::Find(const char* name) {
  if (name == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = workers_.find(name);
  // The shared pointer keeps the worker alive for the caller even if RemoveWorker erases it right
  // after.
  return it == workers_.end() ? nullptr : it->second;
}

}  // namespace

Tellbus* Tellbus::System() {
  // Never destroyed: worker threads and plug-ins may still call in while the process exits.
  static Bus* const bus = new Bus();
  return bus;
}

const char* respTypeName(int resp_type) {
  switch (resp_type) {
    case kRespHandled:
      return "handled";
    case kRespError:
      return "error";
    case kRespNotHandled:
      return "not handled";
    case kRespTimeout:
      return "timeout";
    default:
      return "unknown";
  }
}

}  // namespace CORE
