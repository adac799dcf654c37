/*
 * Sends sd_notify messages to the service manager when NOTIFY_SOCKET is set, and does nothing
 * otherwise. The constructor makes this decision once and reads the watchdog timeout. Ready,
 * Status, Watchdog and Stopping each build one message and pass it to Send, which logs a failed
 * notification as a warning.
 */
#include "service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "tellbus/log.h"

namespace tellbusd {
namespace {

constexpr char kLogModule[] = "tellbusd";

// A status line is one line: a newline would start another assignment in the message.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  enabled_ = socket != nullptr && *socket != '\0';
  if (!enabled_) return;
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0) {
    // Half of the manager's timeout, so each ping is due well before the timeout expires:
    // WATCHDOG_USEC=20000000 gives a 10-second interval.
    watchdog_interval_ = std::chrono::microseconds(usec / 2);
  }
}

void ServiceNotifier::Send(const std::string& message) const {
  if (!enabled_) return;
  const int result = sd_notify(0, message.c_str());
  if (result < 0) {
    __SysMessage(kLogWarn, kLogModule, "Cannot notify the service manager: error %d", -result);
  }
}

void ServiceNotifier::Ready(const std::string& status) const {
  Send("READY=1\nSTATUS=" + OneLine(status));
}

void ServiceNotifier::Status(const std::string& status) const { Send("STATUS=" + OneLine(status)); }

void ServiceNotifier::Watchdog() const { Send("WATCHDOG=1"); }

void ServiceNotifier::Stopping(const std::string& status) const {
  Send("STOPPING=1\nSTATUS=" + OneLine(status));
}

}  // namespace tellbusd
