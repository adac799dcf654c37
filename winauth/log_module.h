#pragma once

namespace winauth {

// The module name of the worker's log lines.
inline constexpr char kLogModule[] = "winauth";

}  // namespace winauth
