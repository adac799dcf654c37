#pragma once

#include <nlohmann/json.hpp>

#include "scenario.h"

namespace agentsim {

// The scenario document of `scenario`: what ReadScenario reads back into the same scenario.
nlohmann::json ScenarioToJson(const Scenario& scenario);

}  // namespace agentsim
