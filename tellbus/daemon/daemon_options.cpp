#include "daemon_options.h"

#include <sstream>
#include <string_view>

#include "tellbus/log.h"

namespace tellbusd {

const char kDaemonUsage[] =
    "usage: tellbusd --state-dir DIR [--plugin PATH[,key=value...]]... [--import FILE.reg]...\n"
    "                [--log-level trace|debug|info|warn|error] [--log-file FILE]\n";

namespace {

std::vector<std::string> SplitOnCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  for (std::string part; std::getline(stream, part, ',');) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.emplace_back();
  return parts;
}

// Applies one option that takes `value`; false with `error` for a bad value or unknown option.
bool ApplyOption(std::string_view option, const std::string& value, DaemonOptions* options,
                 std::string* error) {
  if (option == "--state-dir") {
    options->state_dir = value;
  } else if (option == "--plugin") {
    PluginArgument plugin;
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
  } else {
    *error = "unknown option: " + std::string(option);
    return false;
  }
  return true;
}

}  // namespace

bool ParsePluginArgument(const std::string& text, PluginArgument* plugin, std::string* error) {
  std::vector<std::string> parts = SplitOnCommas(text);
  if (parts.empty() || parts.front().empty()) {
    *error = "--plugin needs a path: " + text;
    return false;
  }
  plugin->path = parts.front();
  for (size_t i = 1; i < parts.size(); ++i) {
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
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) {
      *error = option.starts_with("--") ? "missing value after " + std::string(option)
                                        : "unexpected argument: " + std::string(option);
      return false;
    }
    if (!ApplyOption(option, argv[++i], options, error)) return false;
  }
  if (options->state_dir.empty()) {
    *error = "--state-dir is required";
    return false;
  }
  return true;
}

}  // namespace tellbusd
