/*
 * Keeps a record of named services in one map behind one mutex, so any thread may report. Ready
 * and failed reports overwrite each other; GetServiceReadiness lists failed services with their
 * reason and not-yet-ready ones as waiting, in name order.
 */
#include "tellbus/readiness.h"

#include <map>
#include <mutex>

namespace CORE {
namespace {

struct Service {
  bool ready = false;
  std::string failure;  // empty while not failed
};

std::mutex g_mutex;
std::map<std::string, Service> g_services;  // guarded by g_mutex

}  // namespace

void AnnounceService(const std::string& name) {
  std::lock_guard lock(g_mutex);
  // Leaves an existing entry untouched, so announcing never resets a state already reported.
  g_services.try_emplace(name);
}

void ReportServiceReady(const std::string& name) {
  std::lock_guard lock(g_mutex);
  Service& service = g_services[name];
  service.ready = true;
  service.failure.clear();
}

void ReportServiceFailed(const std::string& name, const std::string& reason) {
  std::lock_guard lock(g_mutex);
  Service& service = g_services[name];
  service.ready = false;
  // An empty reason becomes "failed", since an empty failure string is what marks a service as not
  // failed.
  service.failure = reason.empty() ? "failed" : reason;
}

ServiceReadiness GetServiceReadiness() {
  std::lock_guard lock(g_mutex);
  ServiceReadiness readiness;
  for (const auto& [name, service] : g_services) {
    if (!service.failure.empty()) {
      readiness.failed.push_back(name + ": " + service.failure);
    } else if (!service.ready) {
      readiness.waiting.push_back(name);
    }
  }
  return readiness;
}

void ResetServiceReadiness() {
  std::lock_guard lock(g_mutex);
  g_services.clear();
}

}  // namespace CORE
