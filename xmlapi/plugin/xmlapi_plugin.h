#pragma once

// The XML API plug-in: installing its service starts the protocol handler, registers the
// "XmlApi" worker for agent notifications and announces it to "DesktopManager".

#include <atomic>
#include <cstdint>

#include "xmlapi/plugin/tlb_plugin_dll.h"
#include "xmlapi/plugin/xmlapi_service.h"

namespace xmlapi {

inline constexpr const char* kXmlApiQueue = "XmlApi";
inline constexpr const char* kXmlApiQueueDescription = "Receives agent change notifications";
inline constexpr const char* kNotifyQueueAdd = "NotifyQueueAdd";
inline constexpr const char* kNotifyQueueRemove = "NotifyQueueRemove";
// How long the install waits for the agent's "DesktopManager" worker to appear.
inline constexpr uint32_t kDesktopManagerWaitMs = 120'000;

class xmlapiPlugin : public tlbPluginDll {
 public:
  ~xmlapiPlugin() override;

  bool pluginInitInline() override { return false; }
  bool pluginInitResult() override { return true; }
  // Any failing step logs "Unable to start" and undoes the install; the plug-in then stays
  // loaded but inactive. Does nothing once exit has begun or while a service is installed.
  void pluginServiceInstall() override;
  // Withdraws the queue, removes the worker and stops the protocol handler (always).
  void pluginServiceUninstall() override;

  // The installed service, or null. Tests only.
  xmlapiService* ServiceForTest();
  // Shortens the wait for "DesktopManager". Tests only.
  void SetDesktopManagerWaitForTest(uint32_t milliseconds) {
    desktop_manager_wait_ms_ = milliseconds;
  }

 private:
  // Steps of the install; each logs what it does and returns false on failure.
  bool AddXmlApiWorker(xmlapiService& service);
  bool WaitForDesktopManager();
  bool RegisterWithDesktopManager();

  xmlapiService* service_ = nullptr;  // guarded by critical_section(); owning reference
  std::atomic<uint32_t> desktop_manager_wait_ms_{kDesktopManagerWaitMs};
};

}  // namespace xmlapi
