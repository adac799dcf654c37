/*
 * Loads plug-in modules with dlopen and drives their three entry points: PluginParams receives the
 * --plugin key=value pairs as a PropertyBag, and then PluginInit starts the plug-in. Only a
 * plug-in whose init succeeded is recorded with its PluginExit. ExitAll calls those in reverse
 * start order, taking each off the list before its exit runs.
 */
#include "plugin_loader.h"

#include <dlfcn.h>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"

namespace tellbusd {
namespace {

constexpr char kLogModule[] = "tellbusd";

struct EntryPoints {
  CORE::PluginInitFn init = nullptr;
  CORE::PluginExitFn exit = nullptr;
  CORE::PluginParamsFn params = nullptr;
};

template <typename Fn>
bool FindSymbol(void* module, const char* symbol, Fn* out, std::string* error) {
  *out = reinterpret_cast<Fn>(dlsym(module, symbol));
  if (*out == nullptr) *error = std::string("has no entry point ") + symbol;
  return *out != nullptr;
}

bool FindEntryPoints(void* module, EntryPoints* entry, std::string* error) {
  // Stops at the first missing symbol, with `error` naming it; entry points found before it stay
  // set but go unused.
  return FindSymbol(module, "PluginInit", &entry->init, error) &&
         FindSymbol(module, "PluginExit", &entry->exit, error) &&
         FindSymbol(module, "PluginParams", &entry->params, error);
}

CORE::PropertyBag ParamsBag(const PluginArgument& plugin) {
  CORE::PropertyBag params;
  for (const auto& [key, value] : plugin.params) params.add(key, value);
  return params;
}

}  // namespace

bool PluginLoader::Load(const PluginArgument& plugin, std::string* error) {
  // Modules are never closed: a plug-in's workers and callbacks may run its code until the
  // process ends, also after a failed start.
  void* module = dlopen(plugin.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    *error = "cannot load plug-in " + plugin.path + ": " + dlerror();
    return false;
  }
  EntryPoints entry;
  if (!FindEntryPoints(module, &entry, error)) {
    *error = "plug-in " + plugin.path + " " + *error;
    return false;
  }
  CORE::PropertyBag params = ParamsBag(plugin);
  // Parameters are handed over before PluginInit, so a plug-in that refuses them is never
  // initialised.
  if (!entry.params(&params)) {
    *error = "plug-in " + plugin.path + " refused its parameters";
    return false;
  }
  if (!entry.init(nullptr)) {
    *error = "plug-in " + plugin.path + " failed to start (PluginInit returned false)";
    return false;
  }
  started_.push_back({plugin.path, entry.exit});
  __SysMessage(kLogInfo, kLogModule, "plug-in %s started", plugin.path.c_str());
  return true;
}

void PluginLoader::ExitAll() {
  while (!started_.empty()) {
    // The last started exits first, so each plug-in exits while the plug-ins started before it are
    // still running.
    Started plugin = std::move(started_.back());
    started_.pop_back();
    plugin.exit();
    __SysMessage(kLogInfo, kLogModule, "plug-in %s exited", plugin.path.c_str());
  }
}

}  // namespace tellbusd
