#pragma once

#include <optional>
#include <string>

#include "control_address.h"
#include "tellbus/property_bag.h"

namespace agentsim {

// The plug-in's parameters: "scenario=FILE", "control=HOST:PORT" and "winauth=on|off", all
// optional.
struct SimulatorOptions {
  std::string scenario_path;              // empty: the default machine
  std::optional<ControlAddress> control;  // absent: no control API
  bool win_auth = true;                   // off: another plug-in provides "WinAuth"
};

// False with `error` for a control address that is malformed or not loopback, or a "winauth"
// value other than "on" or "off". Parameters the
// simulator does not know are logged and otherwise ignored.
bool ReadSimulatorOptions(const CORE::PropertyBag& params, SimulatorOptions* options,
                          std::string* error);

}  // namespace agentsim
