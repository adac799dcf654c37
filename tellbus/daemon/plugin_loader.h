#pragma once

#include <string>
#include <vector>

#include "daemon_options.h"
#include "tellbus/plugin_api.h"

namespace tellbusd {

// The plug-ins of this process, started in load order and exited in reverse.
class PluginLoader {
 public:
  PluginLoader() = default;
  PluginLoader(const PluginLoader&) = delete;
  PluginLoader& operator=(const PluginLoader&) = delete;

  // Opens the module, finds PluginInit, PluginExit and PluginParams, hands it its parameters and
  // starts it. False with `error` when any step fails; the plug-in is then not counted as started.
  bool Load(const PluginArgument& plugin, std::string* error);

  // Calls PluginExit of every started plug-in, the last started first.
  void ExitAll();

  size_t size() const { return started_.size(); }

 private:
  struct Started {
    std::string path;
    CORE::PluginExitFn exit = nullptr;
  };

  std::vector<Started> started_;
};

}  // namespace tellbusd
