/*
 * Installs and uninstalls the XML API service. Install holds the plug-in lock while it creates the
 * service from a snapshot of the params, starts the protocol handler and adds the "XmlApi" worker.
 * It drops the lock while it polls for "DesktopManager", then takes it again to register the
 * queue. Any failure reports the service as failed and runs uninstall. Uninstall withdraws the
 * queue, removes the worker only if it was added, stops and releases the service, and stops the
 * protocol handler.
 */
#include "xmlapi/plugin/xmlapi_plugin.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "tellbus/exception.h"
#include "tellbus/log.h"
#include "tellbus/readiness.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/protocol_handler.h"
#include "xmlapi/plugin/xmlapi_service_op.h"

namespace xmlapi {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The wait for "DesktopManager" looks at the exiting flag this often, so that an exit during
// the wait does not have to sit out the whole wait.
constexpr milliseconds kWaitSlice{100};

// The request names the "XmlApi" queue; the reply is discarded and the response code is returned.
int SendQueueMessage(const char* message) {
  CORE::PropertyBag request;
  request.add("QUEUE", kXmlApiQueue);
  CORE::PropertyBag reply;
  return CORE::MessageHandler::SendMsg(kDesktopManager, message, request, reply);
}

}  // namespace

xmlapiPlugin::~xmlapiPlugin() {
  if (service_ != nullptr) service_->Release();
}

xmlapiService* xmlapiPlugin::ServiceForTest() {
  std::lock_guard lock(critical_section());
  return service_;
}

void xmlapiPlugin::pluginServiceInstall() {
  __SysMessage(kLogTrace, kModule, "%s", "xmlapiPlugin::pluginServiceInstall");
  std::unique_lock lock(critical_section());
  if (exiting() || service_ != nullptr) return;
  service_ = new xmlapiService(params());
  // The worker is only added once the protocol handler has started.
  bool installed = StartProtocolHandler() && AddXmlApiWorker(*service_);
  if (installed) {
    lock.unlock();  // an exit during the wait must be able to uninstall
    installed = WaitForDesktopManager();
    lock.lock();
    // Exiting is checked again because exit may have uninstalled while the lock was free.
    installed = installed && !exiting() && RegisterWithDesktopManager();
  }
  if (installed) return;
  __SysMessage(kLogError, kModule, "Unable to start");
  CORE::ReportServiceFailed(kModule, "unable to start");
  // Still under the lock; the recursive mutex lets uninstall take it again.
  pluginServiceUninstall();
}

bool xmlapiPlugin::AddXmlApiWorker(xmlapiService& service) {
  __SysMessage(kLogDebug, kModule, "setup %s queue", kXmlApiQueue);
  service.set_name(kXmlApiQueue);
  try {
    CORE::Tellbus::System()->AddWorkerEx(XmlApiWorkItemFactory, &service, kXmlApiQueue,
                                         kXmlApiQueueDescription, 0, nullptr);
  } catch (const CORE::coreException&) {
    return false;
  }
  service.set_worker_added(true);
  return true;
}

bool xmlapiPlugin::WaitForDesktopManager() {
  __SysMessage(kLogDebug, kModule, "waiting for %s queue", kDesktopManager);
  const Clock::time_point deadline = Clock::now() + milliseconds(desktop_manager_wait_ms_.load());
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    // Each poll waits at most 100 ms: with 250 ms left the slice is 100, with 40 ms left it is 40,
    // and past the deadline it is 0, which gives one last check without waiting.
    const milliseconds slice = std::clamp(left, milliseconds::zero(), kWaitSlice);
    if (CORE::Tellbus::System()->IsWorkerInstalled(kDesktopManager,
                                                   static_cast<uint32_t>(slice.count()))) {
      return true;
    }
    // An exit is noticed within one slice, not after the whole wait.
    if (exiting() || Clock::now() >= deadline) return false;
  }
}

bool xmlapiPlugin::RegisterWithDesktopManager() {
  __SysMessage(kLogDebug, kModule, "registering with %s queue", kDesktopManager);
  return SendQueueMessage(kNotifyQueueAdd) == CORE::kRespHandled;
}

void xmlapiPlugin::pluginServiceUninstall() {
  __SysMessage(kLogTrace, kModule, "%s", "xmlapiPlugin::pluginServiceUninstall");
  std::lock_guard lock(critical_section());
  if (service_ != nullptr) {
    __SysMessage(kLogDebug, kModule, "unregistering with %s queue", kDesktopManager);
    // Sent whether or not registration succeeded; the response is ignored.
    SendQueueMessage(kNotifyQueueRemove);
    if (service_->worker_added()) {
      CORE::Tellbus::System()->RemoveWorker(service_->name().c_str(), false);
    }
    service_->Stop();
    // Drops the plug-in's reference; work items still handling a message hold their own.
    service_->Release();
    service_ = nullptr;
  }
  // Runs even when no service is installed.
  StopProtocolHandler();
}

}  // namespace xmlapi
