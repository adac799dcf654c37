/*
 * Builds the listener's limits and timeouts from the XML API settings. Each setting overrides the
 * given default only when it holds a number above 0, and is capped at a ceiling. Once a test has
 * set options, CurrentListenerOptions returns them without reading any setting.
 */
#include "xmlapi/http/listener_options.h"

#include <optional>
#include <string_view>

#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

std::optional<ListenerOptions>& TestOptions() {
  static std::optional<ListenerOptions> options;
  return options;
}

// The configured whole number `name`, when it is there and above 0.
std::optional<int64_t> PositiveSetting(std::string_view name) {
  int64_t value = ReadXmlApiSetting(name, "").toInt64(0);
  // Zero or a negative value leaves the field at its default.
  if (value <= 0) return std::nullopt;
  return value;
}

template <typename T>
void ReadCount(std::string_view name, T* field, int64_t largest) {
  if (auto value = PositiveSetting(name)) *field = static_cast<T>(std::min(*value, largest));
}

void ReadSeconds(std::string_view name, std::chrono::milliseconds* field) {
  constexpr int64_t kDay = 24 * 3600;
  // Seconds are capped at one day; for example, 100000 gives 86,400 s.
  if (auto value = PositiveSetting(name)) *field = std::chrono::seconds(std::min(*value, kDay));
}

}  // namespace

ListenerOptions ReadListenerSettings(ListenerOptions base) {
  constexpr int64_t kMiB = 1024 * 1024;
  constexpr int64_t kLargestCount = 1'000'000;
  ReadCount("maxConnections", &base.max_connections, kLargestCount);
  ReadCount("maxQueuedRequests", &base.max_queued_requests, kLargestCount);
  if (auto mib = PositiveSetting("requestBodyMemoryMB")) {
    // Megabytes are capped at 1<<20 before the multiply, so the result is at most 2^40 bytes. For
    // example, 512 gives 536,870,912.
    base.body_memory_limit_bytes = static_cast<uint64_t>(std::min<int64_t>(*mib, 1 << 20) * kMiB);
  }
  ReadSeconds("tlsHandshakeTimeout", &base.tls_handshake_timeout);
  ReadSeconds("requestHeaderTimeout", &base.header_timeout);
  ReadSeconds("connectionIdleTimeout", &base.idle_timeout);
  return base;
}

ListenerOptions CurrentListenerOptions() {
  // Test options replace the settings entirely, not field by field.
  if (TestOptions()) return *TestOptions();
  return ReadListenerSettings(ListenerOptions{});
}

void SetListenerOptionsForTest(const ListenerOptions& options) { TestOptions() = options; }

}  // namespace xmlapi
