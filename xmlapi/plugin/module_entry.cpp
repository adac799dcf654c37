// The entry points of pelu_xmlapi.so, the only symbols the module exports, and its one plug-in
// object, made when the module is loaded and destroyed when it is unloaded.

#include "tellbus/plugin_api.h"
#include "xmlapi/plugin/xmlapi_plugin.h"

namespace {

xmlapi::xmlapiPlugin g_plugin;

}  // namespace

extern "C" TELLBUS_PLUGIN_EXPORT bool PluginInit(void* host_args) {
  return xmlapi::tlbPluginDll::OnPluginInit(host_args);
}

extern "C" TELLBUS_PLUGIN_EXPORT void PluginExit() { xmlapi::tlbPluginDll::OnPluginExit(); }

extern "C" TELLBUS_PLUGIN_EXPORT bool PluginParams(CORE::PropertyBag* params) {
  return xmlapi::tlbPluginDll::OnPluginParams(params);
}
