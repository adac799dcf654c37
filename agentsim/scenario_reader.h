#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "scenario.h"

namespace agentsim {

// Reads a scenario document (every member optional) over `defaults`: a member that is present
// replaces the default as a whole. Returns false with `error` naming the offending member when the
// document has a member of the wrong type or an unknown member; `scenario` is then unchanged.
bool ReadScenario(const nlohmann::json& document, const Scenario& defaults, Scenario* scenario,
                  std::string* error);

// As ReadScenario, from the document's text.
bool ParseScenario(std::string_view text, const Scenario& defaults, Scenario* scenario,
                   std::string* error);

}  // namespace agentsim
