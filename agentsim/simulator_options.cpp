/*
 * Reads the plug-in's name/value parameters into a local SimulatorOptions and copies it out only
 * when every parameter is accepted, so a failure leaves `*options` unchanged.
 */
#include "simulator_options.h"

#include "log_module.h"
#include "tellbus/log.h"

namespace agentsim {

bool ReadSimulatorOptions(const CORE::PropertyBag& params, SimulatorOptions* options,
                          std::string* error) {
  SimulatorOptions read;
  for (size_t i = 0; i < params.size(); ++i) {
    const CORE::corestring name = params.getName(i);
    const CORE::corestring value = params.get(i);
    // A repeated name overwrites the earlier value; the last one wins.
    if (name == "scenario") {
      read.scenario_path = value;
    } else if (name == "control") {
      ControlAddress address;
      if (!ParseControlAddress(value, &address, error)) return false;
      read.control = address;
    } else if (name == "winauth") {
      if (value != "on" && value != "off") {
        *error = "winauth must be on or off, not '" + std::string(value) + "'";
        return false;
      }
      read.win_auth = value == "on";
    } else {
      __SysMessage(kLogWarn, kLogModule, "unknown parameter %s ignored", name.c_str());
    }
  }
  *options = std::move(read);
  return true;
}

}  // namespace agentsim
