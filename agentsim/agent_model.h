#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "machine_state.h"
#include "scenario.h"
#include "tellbus/property_bag.h"

namespace agentsim {

inline constexpr char kDesktopManagerWorker[] = "DesktopManager";
inline constexpr char kWinAuthWorker[] = "WinAuth";

// The simulated machine and its answers to the messages of the agent's workers. Thread-safe:
// every call takes the model's own mutex for its whole duration, and no call sends a message.
class AgentModel {
 public:
  explicit AgentModel(Scenario scenario);

  // Replaces the machine with `scenario`; the queues that asked for notifications stay.
  // Thumbprints the scenario leaves out are made anew.
  void Replace(Scenario scenario);
  // The machine as a scenario, with the thumbprints in use.
  Scenario Snapshot() const;
  std::vector<std::string> NotifyQueues() const;

  // Answers `message` sent to `worker` ("DesktopManager" or "WinAuth"). A message named in the
  // scenario's failures fails as the scenario says. Returns false when the message is not handled.
  bool Answer(std::string_view worker, std::string_view message, const CORE::PropertyBag& request,
              CORE::PropertyBag& reply);

 private:
  mutable std::mutex mutex_;
  MachineState machine_;  // guarded by mutex_
};

}  // namespace agentsim
