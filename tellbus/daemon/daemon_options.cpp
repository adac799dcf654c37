/*
 * Parses the tellbusd command line into DaemonOptions. ParseDaemonOptions walks argv as option and
 * value pairs and hands each pair to ApplyOption; --help and --version are the only flags that
 * take no value. ParsePluginArgument splits each --plugin value on commas. After the loop, the
 * required state directory and the pairing of log file and log target are checked, unless help or
 * version was asked for.
 */
#include "daemon_options.h"

#include <sstream>
#include <string_view>

#include "tellbus/log.h"

namespace tellbusd {

const char kDaemonUsage[] =
    "usage: tellbusd --state-dir DIR [--plugin PATH[,key=value...]]... [--import FILE.reg]...\n"
    "                [--log-level trace|debug|info|warn|error] [--log-file FILE]\n"
    "                [--log-target journal|stderr|file]\n"
    "       tellbusd --help | --version\n";

const char kDaemonHelp[] =
    "\n"
    "Hosts plug-ins on the framework until SIGTERM or SIGINT.\n"
    "\n"
    "  --state-dir DIR     the state: DIR/state.db (registry, accounts, certificates), the key\n"
    "                      vault; created when missing\n"
    "  --plugin PATH[,key=value...]\n"
    "                      loads a plug-in and hands it the parameters; repeatable, started in\n"
    "                      the order given and stopped in reverse\n"
    "  --import FILE.reg   imports registry settings before the plug-ins start; repeatable, all\n"
    "                      or nothing\n"
    "  --log-level LEVEL   trace, debug, info (default), warn or error\n"
    "  --log-file FILE     appends the log to FILE (implies --log-target file)\n"
    "  --log-target TARGET journal (one entry per record, the default when standard error is\n"
    "                      the journal's stream), stderr (the default otherwise) or file\n"
    "  --help, --version   prints this text or the version and exits\n"
    "\n"
    "Under a service manager (NOTIFY_SOCKET set) the daemon reports READY=1 once every plug-in\n"
    "service serves, STATUS= lines, WATCHDOG=1 when WATCHDOG_USEC is set, and STOPPING=1.\n";

namespace {

// Splits on every comma and keeps empty fields, so "a,,b" gives "a", "", "b"; an empty text gives
// no parts.
std::vector<std::string> SplitOnCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  // getline yields no field after a trailing comma, so "p," would give only "p"; this adds the
  // empty last part, which the key=value check then rejects.
  if (!text.empty() && text.back() == ',') parts.emplace_back();
  return parts;
}

bool ParseLogTarget(const std::string& name, LogTarget* target) {
  if (name == "journal") {
    *target = LogTarget::kJournal;
  } else if (name == "stderr") {
    *target = LogTarget::kStderr;
  } else if (name == "file") {
    *target = LogTarget::kFile;
  } else {
    return false;
  }
  return true;
}

// A log file goes with the file target and no other.
bool CheckLogTarget(const DaemonOptions& options, std::string* error) {
  // Example: --log-target file alone fails here, while --log-file x with no target passes, since
  // kDefault then resolves to the file.
  if (options.log_target == LogTarget::kFile && options.log_file.empty()) {
    *error = "--log-target file needs --log-file";
    return false;
  }
  // A log file combined with the journal or stderr target fails; kDefault is allowed because it
  // then means the file.
  if (!options.log_file.empty() && options.log_target != LogTarget::kDefault &&
      options.log_target != LogTarget::kFile) {
    *error = "--log-file goes only with --log-target file";
    return false;
  }
  return true;
}

// Applies one option that takes `value`; false with `error` for a bad value or unknown option.
bool ApplyOption(std::string_view option, const std::string& value, DaemonOptions* options,
                 std::string* error) {
  // A repeated single option such as --state-dir or --log-file keeps its last value, while
  // --plugin and --import append.
  if (option == "--state-dir") {
    options->state_dir = value;
  } else if (option == "--plugin") {
    PluginArgument plugin;
    // A bad plug-in argument ends the whole parse; ParsePluginArgument has already set `error`.
    if (!ParsePluginArgument(value, &plugin, error)) return false;
    options->plugins.push_back(std::move(plugin));
  } else if (option == "--import") {
    options->imports.push_back(value);
  } else if (option == "--log-level") {
    if (!CORE::ParseLogLevel(value, &options->log_level)) {
      *error = "unknown log level: " + value;
      return false;
    }
  } else if (option == "--log-file") {
    options->log_file = value;
  } else if (option == "--log-target") {
    if (!ParseLogTarget(value, &options->log_target)) {
      *error = "unknown log target: " + value;
      return false;
    }
  } else {
    *error = "unknown option: " + std::string(option);
    return false;
  }
  return true;
}

}  // namespace

bool ParsePluginArgument(const std::string& text, PluginArgument* plugin, std::string* error) {
  std::vector<std::string> parts = SplitOnCommas(text);
  // An empty text, or one starting with a comma such as ",k=v", has no path.
  if (parts.empty() || parts.front().empty()) {
    *error = "--plugin needs a path: " + text;
    return false;
  }
  plugin->path = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) {
    // Splits at the first '=', so "k=a=b" gives key "k" and value "a=b", and "k=" gives an empty
    // value; "=v" and "k" fail.
    const size_t equals = parts[i].find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = "plug-in parameter is not key=value: " + parts[i];
      return false;
    }
    plugin->params.emplace_back(parts[i].substr(0, equals), parts[i].substr(equals + 1));
  }
  return true;
}

bool ParseDaemonOptions(int argc, const char* const* argv, DaemonOptions* options,
                        std::string* error) {
  // Every option except --help and --version takes the next argument as its value, even one
  // starting with "--": "--state-dir --help" sets the state directory to "--help".
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help" || option == "--version") {
      (option == "--help" ? options->show_help : options->show_version) = true;
      continue;
    }
    // Only a last argument reaches this point. A stray word earlier, as in "foo bar", goes to
    // ApplyOption and is reported as an unknown option.
    if (i + 1 >= argc) {
      *error = option.starts_with("--") ? "missing value after " + std::string(option)
                                        : "unexpected argument: " + std::string(option);
      return false;
    }
    if (!ApplyOption(option, argv[++i], options, error)) return false;
  }
  // Help or version skips the state-dir and log checks, so "--help" alone succeeds.
  if (options->show_help || options->show_version) return true;
  if (options->state_dir.empty()) {
    *error = "--state-dir is required";
    return false;
  }
  return CheckLogTarget(*options, error);
}

}  // namespace tellbusd
