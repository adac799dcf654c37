// The entry points of agentsim.so.

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "log_module.h"
#include "simulator.h"
#include "tellbus/log.h"
#include "tellbus/plugin_api.h"

namespace {

// Serializes the host's calls into the entry points below, so the stored parameters and the
// running simulator are never read and replaced at the same time.
std::mutex entry_mutex;
CORE::PropertyBag plugin_params;                         // guarded by entry_mutex
std::unique_ptr<agentsim::Simulator> running_simulator;  // guarded by entry_mutex

bool StartSimulator() {
  std::string error;
  agentsim::SimulatorOptions options;
  // Options come from the parameters PluginParams last stored. When they cannot be read, Start is
  // not called and running_simulator stays null, so the check below logs the reading error.
  if (agentsim::ReadSimulatorOptions(plugin_params, &options, &error)) {
    running_simulator = agentsim::Simulator::Start(options, &error);
  }
  if (!running_simulator) {
    __SysMessage(kLogError, agentsim::kLogModule, "cannot start: %s", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

extern "C" TELLBUS_PLUGIN_EXPORT bool PluginParams(CORE::PropertyBag* params) {
  std::lock_guard lock(entry_mutex);
  // A null pointer keeps the parameters stored earlier, and the call still succeeds.
  if (params != nullptr) plugin_params = *params;
  return true;
}

extern "C" TELLBUS_PLUGIN_EXPORT bool PluginInit(void* /*host_args*/) {
  std::lock_guard lock(entry_mutex);
  // A second PluginInit while a simulator runs succeeds without starting another one.
  if (running_simulator) return true;
  // Any std::exception thrown while starting is logged and turned into false at this C entry
  // point.
  try {
    return StartSimulator();
  } catch (const std::exception& failure) {
    __SysMessage(kLogError, agentsim::kLogModule, "cannot start: %s", failure.what());
    return false;
  }
}

extern "C" TELLBUS_PLUGIN_EXPORT void PluginExit() {
  std::lock_guard lock(entry_mutex);
  try {
    // Resetting destroys the running simulator; when none is running, this does nothing.
    running_simulator.reset();
  } catch (const std::exception& failure) {
    __SysMessage(kLogError, agentsim::kLogModule, "error while stopping: %s", failure.what());
  }
}
