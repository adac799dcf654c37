#pragma once

#include <string>
#include <vector>

#include "agent_model.h"
#include "journal.h"
#include "tellbus/tellbus.h"

namespace agentsim {

// The framework workers "DesktopManager" and "WinAuth": every message they get is answered by
// the model and written to the journal.
class AgentWorkers {
 public:
  AgentWorkers(AgentModel& model, Journal& journal) : model_(model), journal_(journal) {}
  AgentWorkers(const AgentWorkers&) = delete;
  AgentWorkers& operator=(const AgentWorkers&) = delete;
  ~AgentWorkers() { Unregister(); }

  // Registers "DesktopManager" and, with `win_auth`, "WinAuth". When the framework refuses one,
  // none stays registered and `error` says why.
  bool Register(bool win_auth, std::string* error);
  // Removes the registered workers; returns once no handler of theirs runs any more.
  void Unregister();

  // Answers one message for `worker` as its work items do (also used by tests).
  bool Handle(const char* worker, const CORE::corestring& message, CORE::PropertyBag& request,
              CORE::PropertyBag& reply);

 private:
  struct Context {
    AgentWorkers* owner;
    const char* worker;
  };

  static CORE::WorkItem* NewWorkItem(void* context);

  AgentModel& model_;
  Journal& journal_;
  Context desktop_manager_{this, kDesktopManagerWorker};
  Context win_auth_{this, kWinAuthWorker};
  std::vector<std::string> registered_;
};

}  // namespace agentsim
