#pragma once

#include "tellbus/property_bag.h"

// The three entry points every plug-in exports (the only symbols it exports). tellbusd calls
// PluginParams with the plug-in's key=value parameters, then PluginInit; PluginExit on shutdown,
// in reverse load order.
extern "C" {
bool PluginInit(void* host_args);
void PluginExit();
bool PluginParams(CORE::PropertyBag* params);
}

#define TELLBUS_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace CORE {
using PluginInitFn = bool (*)(void*);
using PluginExitFn = void (*)();
using PluginParamsFn = bool (*)(PropertyBag*);
}  // namespace CORE
