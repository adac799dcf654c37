/*
 * Lists the adapters through the platform layer and returns its error unchanged; only an
 * out-of-memory failure is logged here.
 */
#include "xmlapi/net/adapter_list.h"

#include "platform/error.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

uint32_t GetAllAdapters(bool with_prefixes, std::vector<platform::Adapter>* adapters) {
  uint32_t error = platform::NetAdapters().List(with_prefixes, adapters);
  if (error == platform::kErrorNotEnoughMemory) {
    __SysMessage(kLogError, kModule, "GetAllAdapters(): addrs: Out of heap");
  }
  return error;
}

}  // namespace xmlapi
