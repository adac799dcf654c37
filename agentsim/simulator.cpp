/*
 * Builds the running simulator: it reads the scenario file (or takes the defaults of this
 * computer), constructs the model and control API, and registers the workers. When asked to, it
 * also starts the HTTP control server, whose handler forwards each request to the control API.
 * Start fails as a whole if any step fails.
 */
#include "simulator.h"

#include <fstream>
#include <sstream>

#include "default_machine.h"
#include "log_module.h"
#include "scenario_reader.h"
#include "tellbus/log.h"

namespace agentsim {
namespace {

// An empty path copies the defaults. Otherwise the whole file is read and handed to ParseScenario
// together with the defaults. On failure, `error` is prefixed with the path.
bool LoadScenario(const std::string& path, const Scenario& defaults, Scenario* scenario,
                  std::string* error) {
  if (path.empty()) {
    *scenario = defaults;
    return true;
  }
  // Binary mode passes the bytes to the parser unchanged.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "scenario " + path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (!ParseScenario(text.str(), defaults, scenario, error)) {
    *error = "scenario " + path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace

// Members are built in declaration order, so `model_` and `journal_` already exist when `workers_`
// and `api_` take references to them.
Simulator::Simulator(Scenario scenario, Scenario defaults)
    : model_(std::move(scenario)), api_(model_, journal_, std::move(defaults)) {}

Simulator::~Simulator() {
  if (server_) server_->Stop();
  workers_.Unregister();
}

std::unique_ptr<Simulator> Simulator::Start(const SimulatorOptions& options, std::string* error) {
  Scenario defaults = DefaultMachineOfThisComputer();
  Scenario scenario;
  if (!LoadScenario(options.scenario_path, defaults, &scenario, error)) return nullptr;
  std::unique_ptr<Simulator> simulator(new Simulator(std::move(scenario), std::move(defaults)));
  // Returning null here destroys the simulator, and its destructor runs the same unregistering as
  // a normal shutdown.
  if (!simulator->workers_.Register(options.win_auth, error)) return nullptr;
  if (options.control && !simulator->StartControlApi(*options.control, error)) return nullptr;
  return simulator;
}

bool Simulator::StartControlApi(const ControlAddress& address, std::string* error) {
  // The handler captures `this`. It stays valid because the destructor stops the server before any
  // member goes away.
  server_ = ControlServer::Start(
      address, [this](const HttpRequest& request) { return api_.Handle(request); }, error);
  if (!server_) return false;
  // The logged address carries the port the server reports it is bound to, which may differ from
  // the one requested.
  ControlAddress bound = address;
  bound.port = server_->port();
  __SysMessage(kLogInfo, kLogModule, "agentsim control API listening on %s",
               bound.ToString().c_str());
  return true;
}

}  // namespace agentsim
