#pragma once

#include <optional>
#include <string>

#include "control_address.h"
#include "tellbus/property_bag.h"

namespace agentsim {

// The plug-in's parameters: "scenario=FILE" and "control=HOST:PORT", both optional.
struct SimulatorOptions {
  std::string scenario_path;              // empty: the default machine
  std::optional<ControlAddress> control;  // absent: no control API
};

// False with `error` for a control address that is malformed or not loopback. Parameters the
// simulator does not know are logged and otherwise ignored.
bool ReadSimulatorOptions(const CORE::PropertyBag& params, SimulatorOptions* options,
                          std::string* error);

}  // namespace agentsim
