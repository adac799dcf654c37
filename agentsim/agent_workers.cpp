/*
 * Registers the simulated workers with the message bus and funnels every message they receive into
 * AgentWorkers::Handle, which asks the model for the answer and records the exchange in the
 * journal. The bus creates work items through the static NewWorkItem callback, handing back the
 * Context that was registered with the worker. Because the Context names both its owner and its
 * worker, one work item class serves both workers.
 */
#include "agent_workers.h"

#include "log_module.h"
#include "tellbus/exception.h"
#include "tellbus/log.h"
#include "tellbus/tellbus.h"

namespace agentsim {
namespace {

constexpr char kDesktopManagerDescription[] = "Simulated agent desktop manager";
constexpr char kWinAuthDescription[] = "Simulated agent Windows authentication";

// What the framework reports to the sender for this outcome.
int RespTypeOf(bool handled, const CORE::PropertyBag& reply) {
  // Not handled wins over any error in the reply; a handled reply that carries a bag error counts
  // as an error result.
  if (!handled) return CORE::kRespNotHandled;
  return reply.hasError() ? CORE::kRespError : CORE::kRespHandled;
}

class AgentWorkItem final : public CORE::WorkItem {
 public:
  AgentWorkItem(AgentWorkers& workers, const char* worker) : workers_(workers), worker_(worker) {}

  bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                      CORE::PropertyBag& reply) override {
    return workers_.Handle(worker_, message, request, reply);
  }

 private:
  AgentWorkers& workers_;
  const char* worker_;
};

}  // namespace

CORE::WorkItem* AgentWorkers::NewWorkItem(void* context) {
  // The pointer is one of the owner's Context members; those addresses must stay valid while the
  // worker is registered, which is why AgentWorkers cannot be copied.
  auto* target = static_cast<Context*>(context);
  return new AgentWorkItem(*target->owner, target->worker);
}

bool AgentWorkers::Register(bool win_auth, std::string* error) {
  const std::pair<Context*, const char*> workers[] = {
      {&desktop_manager_, kDesktopManagerDescription},
      {&win_auth_, kWinAuthDescription},
  };
  for (const auto& [context, description] : workers) {
    // DesktopManager is always registered, WinAuth only on request.
    if (context == &win_auth_ && !win_auth) continue;
    try {
      CORE::Tellbus::System()->AddWorkerEx(NewWorkItem, context, context->worker, description, 0,
                                           nullptr);
      registered_.push_back(context->worker);
    } catch (const CORE::coreException& refused) {
      *error = refused.what();
      Unregister();
      return false;
    }
  }
  return true;
}

void AgentWorkers::Unregister() {
  for (const std::string& worker : registered_) {
    CORE::Tellbus::System()->RemoveWorker(worker.c_str(), /*wait=*/true);
  }
  registered_.clear();
}

bool AgentWorkers::Handle(const char* worker, const CORE::corestring& message,
                          CORE::PropertyBag& request, CORE::PropertyBag& reply) {
  const bool handled = model_.Answer(worker, message, request, reply);
  if (!handled) {
    __SysMessage(kLogDebug, kLogModule, "%s: message %s not handled", worker, message.c_str());
  }
  // Recorded after answering so the entry holds the reply and its result; the sender is left
  // empty.
  journal_.Record({.from = "",
                   .to = worker,
                   .message = message,
                   .request = request,
                   .reply = reply,
                   .resp_type = RespTypeOf(handled, reply)});
  return handled;
}

}  // namespace agentsim
