// tellbusd: hosts plug-ins on the framework until SIGTERM or SIGINT.

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon_options.h"
#include "journal_log.h"
#include "platform/accounts.h"
#include "platform/cert_store.h"
#include "platform/error.h"
#include "platform/reg_file.h"
#include "platform/registry.h"
#include "platform/state_db.h"
#include "plugin_loader.h"
#include "service_notifier.h"
#include "tellbus/audit.h"
#include "tellbus/key_vault.h"
#include "tellbus/log.h"
#include "tellbus/readiness.h"

namespace tellbusd {
namespace {

constexpr char kLogModule[] = "tellbusd";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The audit trail: DIR/audit.log, moved aside at 10 MiB, with five old files kept.
constexpr uint64_t kAuditFileBytes = 10 * 1024 * 1024;
constexpr unsigned kAuditFilesKept = 5;

// Blocked in every thread (threads inherit the mask), so only sigwait below receives them.
sigset_t BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

int WaitForStopSignal(const sigset_t& signals) {
  int signal_number = 0;
  while (sigwait(&signals, &signal_number) != 0) {
  }
  return signal_number;
}

// A stop signal within `wait`, or 0 when none came.
int WaitForStopSignal(const sigset_t& signals, std::chrono::microseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>((wait - seconds).count() * 1000)};
  const int signal_number = sigtimedwait(&signals, nullptr, &timeout);
  return signal_number > 0 ? signal_number : 0;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Under a service manager: tells it once every announced plug-in service serves, keeps its
// watchdog fed from this loop (which stops turning when the main thread hangs) and returns the
// stop signal. Readiness is looked at every kReadinessPoll until it is reached.
int ServeUnderManager(const sigset_t& signals, const ServiceNotifier& notifier,
                      size_t plugin_count) {
  constexpr std::chrono::microseconds kReadinessPoll{50'000};
  constexpr std::chrono::microseconds kIdleWait{3'600'000'000};
  using Clock = std::chrono::steady_clock;
  const std::optional<std::chrono::microseconds> watchdog = notifier.watchdog_interval();
  bool ready = false;
  std::string last_status;
  Clock::time_point next_watchdog = Clock::now();
  for (;;) {
    if (!ready) {
      const CORE::ServiceReadiness readiness = CORE::GetServiceReadiness();
      std::string status;
      if (readiness.AllReady()) {
        ready = true;
        notifier.Ready("running, " + std::to_string(plugin_count) + " plug-in(s)");
        __SysMessage(kLogInfo, kLogModule, "tellbusd ready");
      } else if (!readiness.failed.empty()) {
        status = "failed: " + JoinNames(readiness.failed);
      } else {
        status = "starting: waiting for " + JoinNames(readiness.waiting);
      }
      if (!status.empty() && status != last_status) notifier.Status(status);
      last_status = status;
    }
    if (watchdog && Clock::now() >= next_watchdog) {
      notifier.Watchdog();
      next_watchdog = Clock::now() + *watchdog;
    }
    std::chrono::microseconds wait = ready ? kIdleWait : kReadinessPoll;
    if (watchdog) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::max(next_watchdog - Clock::now(), Clock::duration::zero())));
    }
    if (const int signal_number = WaitForStopSignal(signals, wait)) return signal_number;
  }
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "tellbusd: %s\n", message.c_str());
  return kExitFailure;
}

// The target asked for; by default a log file when one is named, else the journal when standard
// error is its stream (a unit started by systemd), else standard error.
LogTarget EffectiveLogTarget(const DaemonOptions& options) {
  if (options.log_target != LogTarget::kDefault) return options.log_target;
  if (!options.log_file.empty()) return LogTarget::kFile;
  return StandardErrorIsJournal() ? LogTarget::kJournal : LogTarget::kStderr;
}

bool SetUpLogging(const DaemonOptions& options, std::string* error) {
  CORE::SetLogLevel(options.log_level);
  switch (EffectiveLogTarget(options)) {
    case LogTarget::kFile:
      if (!CORE::SetLogFile(options.log_file)) {
        *error = "cannot open log file " + options.log_file + ": " + std::strerror(errno);
        return false;
      }
      break;
    case LogTarget::kJournal:
      LogToJournal();
      break;
    case LogTarget::kStderr:
    case LogTarget::kDefault:
      break;
  }
  CORE::SetLogExternalHook(CORE::LogExternalToSysMessage);
  return true;
}

bool ImportOne(platform::RegistryStore& store, const std::string& path, std::string* error) {
  const uint32_t code = platform::ImportRegFile(store, path, error);
  if (code == platform::kErrorSuccess) return true;
  // The importer's text already starts with the file's name.
  *error = "cannot import " + (error->empty() ? path + ": " + platform::FormatError(code) : *error);
  return false;
}

// Every file is first imported into a scratch registry, so that a bad file leaves the state
// untouched even when the files before it are good.
bool ImportRegFiles(const std::vector<std::string>& paths, platform::RegistryStore& store,
                    std::string* error) {
  std::shared_ptr<platform::RegistryStore> scratch = platform::NewMemoryRegistry();
  for (const std::string& path : paths) {
    if (!ImportOne(*scratch, path, error)) return false;
  }
  for (const std::string& path : paths) {
    if (!ImportOne(store, path, error)) return false;
  }
  return true;
}

// The account database, the certificate stores and the TLS bindings on the state file, for
// every plug-in of this process.
bool InstallStateServices(platform::StateDb& state, std::string* error) {
  std::shared_ptr<platform::Accounts> accounts;
  std::shared_ptr<platform::CertificateStore> certificates;
  std::shared_ptr<platform::TlsBindings> bindings;
  if (platform::OpenAccounts(state, &accounts, error) != platform::kErrorSuccess ||
      platform::OpenCertificateStore(state, &certificates, error) != platform::kErrorSuccess ||
      platform::OpenTlsBindings(state, &bindings, error) != platform::kErrorSuccess) {
    return false;
  }
  platform::SetAccounts(std::move(accounts));
  platform::SetCertificateStore(std::move(certificates));
  platform::SetTlsBindings(std::move(bindings));
  return true;
}

// Exits the plug-ins already started when one fails, so that each sees a clean shutdown.
bool StartPlugins(const std::vector<PluginArgument>& plugins, PluginLoader& loader,
                  std::string* error) {
  for (const PluginArgument& plugin : plugins) {
    if (!loader.Load(plugin, error)) {
      loader.ExitAll();
      return false;
    }
  }
  return true;
}

int Run(int argc, char** argv) {
  const sigset_t stop_signals = BlockStopSignals();
  DaemonOptions options;
  std::string error;
  if (!ParseDaemonOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "tellbusd: %s\n%s", error.c_str(), kDaemonUsage);
    return kExitUsage;
  }
  if (options.show_help) {
    std::printf("%s%s", kDaemonUsage, kDaemonHelp);
    return 0;
  }
  if (options.show_version) {
    std::printf("tellbusd %s\n", TELLBUS_VERSION);
    return 0;
  }
  if (!SetUpLogging(options, &error)) return Fail(error);

  std::shared_ptr<platform::StateDb> state;
  if (platform::StateDb::Open(options.state_dir, &state, &error) != platform::kErrorSuccess) {
    return Fail(error);
  }
  platform::SetRegistry(state->registry());
  if (!InstallStateServices(*state, &error)) return Fail(error);
  if (!ImportRegFiles(options.imports, *state->registry(), &error)) return Fail(error);
  if (!CORE::OpenAuditTrail(options.state_dir + "/audit.log", kAuditFileBytes, kAuditFilesKept)) {
    return Fail("cannot open the audit trail " + options.state_dir +
                "/audit.log: " + std::strerror(errno));
  }
  if (!CORE::InstallKeyVault(options.state_dir)) {
    return Fail("cannot install the key vault on " + options.state_dir + " (the log says why)");
  }

  PluginLoader plugins;
  if (!StartPlugins(options.plugins, plugins, &error)) {
    CORE::RemoveKeyVault();
    return Fail(error);
  }
  __SysMessage(kLogInfo, kLogModule, "tellbusd started: state %s, %zu plug-in(s)",
               state->path().c_str(), plugins.size());

  const ServiceNotifier notifier;
  const int signal_number = notifier.enabled()
                                ? ServeUnderManager(stop_signals, notifier, plugins.size())
                                : WaitForStopSignal(stop_signals);
  __SysMessage(kLogInfo, kLogModule, "tellbusd stopping on SIG%s", sigabbrev_np(signal_number));
  notifier.Stopping(std::string("stopping on SIG") + sigabbrev_np(signal_number));
  plugins.ExitAll();
  CORE::RemoveKeyVault();
  __SysMessage(kLogInfo, kLogModule, "tellbusd stopped");
  return 0;
}

}  // namespace
}  // namespace tellbusd

int main(int argc, char** argv) { return tellbusd::Run(argc, argv); }
