#include <algorithm>

#include "answers.h"

namespace agentsim::answers {

bool NotifyQueueAdd(MachineState& machine, const PropertyBag& request, PropertyBag& /*reply*/) {
  const std::string queue = request.get("QUEUE");
  if (std::ranges::find(machine.notify_queues, queue) == machine.notify_queues.end()) {
    machine.notify_queues.push_back(queue);
  }
  return true;
}

bool NotifyQueueRemove(MachineState& machine, const PropertyBag& request, PropertyBag& /*reply*/) {
  std::erase(machine.notify_queues, std::string(request.get("QUEUE")));
  return true;
}

// "LockAcknowledged" and "LookupAccountInfoResponse" only need to reach the journal.
bool Acknowledge(MachineState& /*machine*/, const PropertyBag& /*request*/,
                 PropertyBag& /*reply*/) {
  return true;
}

}  // namespace agentsim::answers
