// tellbusctl: the administration tool working on a state directory, also while tellbusd runs.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "account_commands.h"
#include "cert_commands.h"
#include "command_group.h"
#include "group_commands.h"
#include "keyvault_commands.h"
#include "reg_commands.h"

namespace tellbusctl {
namespace {

// Every command group; a new group adds its file and one line here.
const CommandGroup* const kGroups[] = {
    &kRegCommands, &kAccountCommands, &kGroupCommands, &kCertCommands, &kKeyVaultCommands,
};

void PrintUsage(std::ostream& out) {
  out << "usage: tellbusctl --state-dir DIR GROUP COMMAND [ARGS...]\n";
  // Every group's usage lines follow in the order of kGroups.
  for (const CommandGroup* group : kGroups) out << group->usage;
}

// The message and the full usage go to standard error, with exit code 2.
int UsageError(const std::string& message) {
  std::cerr << "tellbusctl: " << message << "\n";
  PrintUsage(std::cerr);
  return kExitUsage;
}

int Run(const std::vector<std::string>& args) {
  std::string state_dir;
  size_t i = 0;
  // Only options before the group name are read here; everything from the first argument not
  // starting with "-" belongs to the group. --help wins even without --state-dir.
  for (; i < args.size() && args[i].starts_with("-"); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      PrintUsage(std::cout);
      return kExitOk;
    }
    // Both "--state-dir DIR" and "--state-dir=DIR" work and the last one given counts;
    // "--state-dir" as the final argument is an unknown option.
    if (args[i] == "--state-dir" && i + 1 < args.size()) {
      state_dir = args[++i];
    } else if (args[i].starts_with("--state-dir=")) {
      state_dir = args[i].substr(std::string_view("--state-dir=").size());
    } else {
      return UsageError("unknown option " + args[i]);
    }
  }
  if (state_dir.empty()) return UsageError("--state-dir DIR is required");
  if (i == args.size()) return UsageError("missing command group");
  for (const CommandGroup* group : kGroups) {
    if (args[i] != group->name) continue;
    Context context{state_dir, std::cout, std::cerr};
    // Example: "--state-dir /s reg query K" leaves i at 2, picks "reg" and passes "query", "K".
    return group->run(context, std::vector<std::string>(args.begin() + i + 1, args.end()));
  }
  return UsageError("unknown command group " + args[i]);
}

}  // namespace
}  // namespace tellbusctl

int main(int argc, char** argv) {
  // argv[0] is dropped.
  return tellbusctl::Run(std::vector<std::string>(argv + 1, argv + argc));
}
