// The entry points of winauth.so.

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "gss_service.h"
#include "log_module.h"
#include "tellbus/log.h"
#include "tellbus/plugin_api.h"
#include "win_auth_worker.h"
#include "worker_options.h"

namespace {

// Serializes the three entry points, so setting parameters, starting and stopping never overlap.
std::mutex entry_mutex;
CORE::PropertyBag plugin_params;                         // guarded by entry_mutex
std::unique_ptr<winauth::WinAuthWorker> running_worker;  // guarded by entry_mutex

// Each step writes error when it fails and the later steps are skipped, so the log shows the first
// failure; running_worker is set only once registration has succeeded.
bool StartWorker() {
  std::string error;
  winauth::WorkerOptions options;
  std::unique_ptr<winauth::GssService> service;
  if (winauth::ReadWorkerOptions(plugin_params, &options, &error)) {
    service = winauth::GssService::Open(options, &error);
  }
  if (service) {
    auto worker = std::make_unique<winauth::WinAuthWorker>(std::move(service));
    if (worker->Register(&error)) running_worker = std::move(worker);
  }
  if (!running_worker) {
    __SysMessage(kLogError, winauth::kLogModule, "cannot start: %s", error.c_str());
    return false;
  }
  __SysMessage(kLogInfo, winauth::kLogModule, "WinAuth accepting for %s", options.service.c_str());
  return true;
}

}  // namespace

// Keeps a copy of the host's parameters for the next PluginInit; a null pointer leaves the
// previous ones in place.
extern "C" TELLBUS_PLUGIN_EXPORT bool PluginParams(CORE::PropertyBag* params) {
  std::lock_guard lock(entry_mutex);
  if (params != nullptr) plugin_params = *params;
  return true;
}

extern "C" TELLBUS_PLUGIN_EXPORT bool PluginInit(void* /*host_args*/) {
  std::lock_guard lock(entry_mutex);
  // A PluginInit after a successful start does nothing.
  if (running_worker) return true;
  try {
    return StartWorker();
  } catch (const std::exception& failure) {
    __SysMessage(kLogError, winauth::kLogModule, "cannot start: %s", failure.what());
    return false;
  }
}

extern "C" TELLBUS_PLUGIN_EXPORT void PluginExit() {
  std::lock_guard lock(entry_mutex);
  try {
    // After the reset, a later PluginInit can start a new worker from the stored parameters.
    running_worker.reset();
  } catch (const std::exception& failure) {
    __SysMessage(kLogError, winauth::kLogModule, "error while stopping: %s", failure.what());
  }
}
