// The entry points of pelu_xmlapi.so, the only symbols the module exports, and its one plug-in
// object, made when the module is loaded and destroyed when it is unloaded.

#include "tellbus/log.h"
#include "tellbus/plugin_api.h"
#include "tellbus/readiness.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/xmlapi_plugin.h"

namespace {

xmlapi::xmlapiPlugin g_plugin;

// The module's load, recorded in the framework's log once the plug-in object exists (the objects
// of this file are made in the order they stand).
struct ModuleLoad {
  ModuleLoad() { sysmsgLogLoaded(&g_plugin, false); }
};
ModuleLoad g_module_load;

}  // namespace

extern "C" TELLBUS_PLUGIN_EXPORT bool PluginInit(void* host_args) {
  // Before any thread starts: the host must not report readiness before the listener accepts.
  CORE::AnnounceService(xmlapi::kModule);
  return xmlapi::tlbPluginDll::OnPluginInit(host_args);
}

extern "C" TELLBUS_PLUGIN_EXPORT void PluginExit() { xmlapi::tlbPluginDll::OnPluginExit(); }

extern "C" TELLBUS_PLUGIN_EXPORT bool PluginParams(CORE::PropertyBag* params) {
  return xmlapi::tlbPluginDll::OnPluginParams(params);
}
