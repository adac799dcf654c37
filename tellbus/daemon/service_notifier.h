#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tellbusd {

// The daemon's messages to its service manager over the notify socket it was started with
// (NOTIFY_SOCKET): readiness, status lines, watchdog keep-alives and the stop. Without that
// socket every call does nothing.
class ServiceNotifier {
 public:
  ServiceNotifier();

  bool enabled() const { return enabled_; }
  // How often the watchdog must hear from us (half of what the manager allows), when it watches.
  std::optional<std::chrono::microseconds> watchdog_interval() const { return watchdog_interval_; }

  void Ready(const std::string& status) const;
  void Status(const std::string& status) const;
  void Watchdog() const;
  void Stopping(const std::string& status) const;

 private:
  void Send(const std::string& message) const;

  bool enabled_ = false;
  std::optional<std::chrono::microseconds> watchdog_interval_;
};

}  // namespace tellbusd
