#pragma once

#include <cstdint>
#include <vector>

#include "tellbus/coreref.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace CORE {

// Results of a message. 0 handled; 1 handled and the worker reported an error in the reply
// (reply.getError()); 2 and above not handled.
enum RespType : int {
  kRespHandled = 0,
  kRespError = 1,
  kRespNotHandled = 2,
  kRespTimeout = 3,
};
const char* respTypeName(int resp_type);

// Time-out value meaning "wait for ever".
inline constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// A unit of work of a worker. The framework obtains one from the worker's factory for each
// message, calls MessageHandler on the worker's thread, then releases it.
//
// The handler is named MessageHandler, as the framework's contract names it; since a C++ class
// cannot own a member named after itself, the framework's static calls SendMsg/PostMsg live in the
// namespace CORE::MessageHandler rather than in a class of that name.
class WorkItem : public coreref {
 public:
  // Handles `message`; fills `reply`. Returns false when the message is not handled.
  // Setting an error on `reply` makes the result kRespError.
  virtual bool MessageHandler(const corestring& message, PropertyBag& request,
                              PropertyBag& reply) = 0;
  virtual void BroadcastMsg(const corestring& /*message*/, PropertyBag& /*bag*/) {}
  virtual bool EvalItem() { return true; }
  virtual void StateHandler() {}
  virtual void AbortHandler() {}
  virtual void VisibilityHandler() {}
};

// Called with the context given to AddWorkerEx; returns a new work item holding one reference
// (which the framework releases), or null.
using WorkItemFactory = WorkItem* (*)(void* context);

// The framework of this process: worker registry, message delivery and the key vault.
// All methods are thread-safe.
class Tellbus {
 public:
  static Tellbus* System();

  // Registers a worker queue with its own thread. Raises coreException when the name is taken
  // or the arguments are invalid.
  virtual void AddWorkerEx(WorkItemFactory factory, void* context, const char* name,
                           const char* description, uint32_t flags, void* owner) = 0;
  // Removes the worker; messages still waiting are answered kRespNotHandled, a handler that is
  // running finishes first. Returns false when no such worker exists. With `wait`, returns only
  // after the worker's thread has ended; called from that thread's own handler it cannot wait,
  // and the thread ends once the handler returns.
  virtual bool RemoveWorker(const char* name, bool wait) = 0;
  // True as soon as a worker of that name exists; false when `timeout_ms` passes first.
  virtual bool IsWorkerInstalled(const char* name, uint32_t timeout_ms) = 0;

  // Delivers `message` to `worker` and waits (up to `timeout_ms`, kWaitForever for no limit) for
  // the reply, which replaces `reply`. A message to an unknown worker is kRespNotHandled; a
  // time-out is kRespTimeout. A handler may send to its own worker: that message runs inline.
  // When no handler ran (unknown or removed worker, time-out) `reply` is left empty. While a
  // handler waits here, its worker's thread runs messages sent to that worker, so synchronous
  // cycles (A -> B -> A) are answered instead of deadlocking; posted messages wait.
  virtual int SendMsg(const char* worker, const char* message, const PropertyBag& request,
                      PropertyBag& reply, uint32_t timeout_ms = kWaitForever) = 0;
  // Queues `message` and returns at once: kRespHandled when queued, kRespNotHandled for an
  // unknown worker.
  virtual int PostMsg(const char* worker, const char* message, const PropertyBag& bag) = 0;

  // Calls the key vault: operation `operation` of the worker "KeyVault", with `binary_in` passed
  // as the request's binary "binaryIn" and the reply's binary "binaryOut" returned in
  // `binary_out`. Not handled while no key vault is installed.
  virtual int KeyVaultCall(const char* operation, const PropertyBag& request, PropertyBag& reply,
                           const std::vector<uint8_t>& binary_in,
                           std::vector<uint8_t>* binary_out) = 0;

 protected:
  virtual ~Tellbus() = default;
};

// The framework's static message calls.
namespace MessageHandler {
inline int SendMsg(const char* worker, const char* message, const PropertyBag& request,
                   PropertyBag& reply, uint32_t timeout_ms = kWaitForever) {
  return Tellbus::System()->SendMsg(worker, message, request, reply, timeout_ms);
}
inline int PostMsg(const char* worker, const char* message, const PropertyBag& bag) {
  return Tellbus::System()->PostMsg(worker, message, bag);
}
}  // namespace MessageHandler

inline int KeyVaultCall(const char* operation, const PropertyBag& request, PropertyBag& reply,
                        const std::vector<uint8_t>& binary_in, std::vector<uint8_t>* binary_out) {
  return Tellbus::System()->KeyVaultCall(operation, request, reply, binary_in, binary_out);
}

// The key vault's worker name.
inline constexpr const char* kKeyVaultWorker = "KeyVault";

// Names the calling thread `name` (cut to what the system allows) when the registry switch
// HKLM\Software\Velmora\Arvenna\tlbUseThreadNames (read once per process, default "1") is true.
void SetCurrentThreadName(const char* name);

}  // namespace CORE
