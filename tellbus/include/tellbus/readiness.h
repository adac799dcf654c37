#pragma once

#include <string>
#include <vector>

// Readiness of the services that plug-ins run: the host tells its supervisor it is ready only
// when every service a plug-in announced serves. A plug-in announces a service from PluginInit
// (before it returns, so that the host cannot miss it), and later reports it ready (for example
// once its listener accepts connections) or failed. Thread-safe.
namespace CORE {

// Announces a service by name; announcing a name twice is one service.
void AnnounceService(const std::string& name);
// The service serves now.
void ReportServiceReady(const std::string& name);
// The service will not serve; `reason` says why (for the supervisor's status line).
void ReportServiceFailed(const std::string& name, const std::string& reason);

struct ServiceReadiness {
  std::vector<std::string> waiting;  // announced and neither ready nor failed
  std::vector<std::string> failed;   // "name: reason"
  bool AllReady() const { return waiting.empty() && failed.empty(); }
};

// What the host reports: the announced services still awaited and those that failed.
ServiceReadiness GetServiceReadiness();

// Forgets every announcement (for tests).
void ResetServiceReadiness();

}  // namespace CORE
