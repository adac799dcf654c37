#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent_model.h"
#include "agent_workers.h"
#include "control_api.h"
#include "control_server.h"
#include "journal.h"
#include "simulator_options.h"

namespace agentsim {

// The simulated agent as a whole: the machine model, the journal, the workers "DesktopManager"
// and "WinAuth", and the control API when asked for.
class Simulator {
 public:
  // Loads the scenario (or the default machine), registers the workers and starts the control
  // API. Null with `error` when any of these fails; nothing stays registered then.
  static std::unique_ptr<Simulator> Start(const SimulatorOptions& options, std::string* error);

  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  // Stops the control API first (a call in progress may still talk to the workers), then
  // removes the workers.
  ~Simulator();

  // The port the control API listens on; 0 without a control API.
  uint16_t control_port() const { return server_ ? server_->port() : 0; }
  AgentModel& model() { return model_; }
  Journal& journal() { return journal_; }

 private:
  Simulator(Scenario scenario, Scenario defaults);

  bool StartControlApi(const ControlAddress& address, std::string* error);

  AgentModel model_;
  Journal journal_;
  AgentWorkers workers_{model_, journal_};
  ControlApi api_;
  std::unique_ptr<ControlServer> server_;
};

}  // namespace agentsim
