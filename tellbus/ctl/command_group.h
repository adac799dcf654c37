#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace tellbusctl {

// Exit codes of every command.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

// What a command group gets: the state directory and where to write.
struct Context {
  std::string state_dir;
  std::ostream& out;
  std::ostream& err;
};

// One group of commands ("reg", later "account", "group", "cert", "keyvault"), each in its own
// file; `run` receives the arguments after the group's name.
struct CommandGroup {
  std::string_view name;
  std::string_view usage;  // lines of the usage text, each ending with "\n"
  int (*run)(const Context& context, const std::vector<std::string>& args);
};

}  // namespace tellbusctl
