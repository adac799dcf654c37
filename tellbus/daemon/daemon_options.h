#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tellbus/log.h"

namespace tellbusd {

// One --plugin argument: the module's path and its key=value parameters in the order given.
struct PluginArgument {
  std::string path;
  std::vector<std::pair<std::string, std::string>> params;
};

// Where log records go.
enum class LogTarget { kDefault, kJournal, kStderr, kFile };

struct DaemonOptions {
  std::string state_dir;
  std::vector<PluginArgument> plugins;
  std::vector<std::string> imports;  // .reg files, imported in this order
  int log_level = kLogInfo;
  std::string log_file;                        // empty: standard error
  LogTarget log_target = LogTarget::kDefault;  // kDefault: file if log_file, else see main
  bool show_help = false;
  bool show_version = false;
};

// The command-line summary printed with a usage error.
extern const char kDaemonUsage[];
// What --help prints after the summary: every option.
extern const char kDaemonHelp[];

// Reads argv[1..argc). Returns false with `error` saying what is wrong; --state-dir is required
// unless --help or --version is given.
bool ParseDaemonOptions(int argc, const char* const* argv, DaemonOptions* options,
                        std::string* error);

// "PATH[,key=value...]" into `plugin`; false with `error` for an empty path or a pair without '='
// or without a key.
bool ParsePluginArgument(const std::string& text, PluginArgument* plugin, std::string* error);

}  // namespace tellbusd
