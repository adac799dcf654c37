/*
 * Writes one debug line per graphics adapter the platform reports, or a single line when it
 * reports none.
 */
#include "xmlapi/plugin/graphics_adapter_log.h"

#include <vector>

#include "platform/graphics_adapter.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

void LogGraphicsAdapters() {
  const std::vector<platform::GraphicsAdapter> adapters = platform::ListGraphicsAdapters();
  if (adapters.empty()) {
    __SysMessage(kLogDebug, kModule, "Graphics adapter: none found");
    return;
  }
  for (const platform::GraphicsAdapter& adapter : adapters) {
    __SysMessage(kLogDebug, kModule, "Graphics adapter %s: vendor %s, device %s, driver %s",
                 adapter.name.c_str(), adapter.vendor_id.c_str(), adapter.device_id.c_str(),
                 adapter.driver.c_str());
  }
}

}  // namespace xmlapi
