#pragma once

namespace agentsim {

// The module name of the simulator's log lines.
inline constexpr char kLogModule[] = "agentsim";

}  // namespace agentsim
