// The log's record of a module being loaded or unloaded.
#include <dlfcn.h>

#include <string>

#include "tellbus/log.h"

namespace {

// "/opt/agent/pelu_xmlapi.so" -> "pelu_xmlapi": the name a module logs under.
std::string ModuleName(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  return file.substr(0, file.find('.'));
}

}  // namespace

void sysmsgLogLoaded(const void* module_instance, bool unloading) {
  Dl_info info{};
  if (dladdr(module_instance, &info) == 0 || info.dli_fname == nullptr) return;
  const std::string path = info.dli_fname;
  __SysMessage(kLogInfo, ModuleName(path).c_str(), "Module %s: %s",
               unloading ? "unloaded" : "loaded", path.c_str());
}
