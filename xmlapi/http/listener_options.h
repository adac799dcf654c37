#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace xmlapi {

// The limits and sizes of the HTTPS listener. The defaults are what the service runs with;
// tests shorten the time-outs to see them fire.
struct ListenerOptions {
  size_t header_limit_bytes = 16 * 1024;        // request line and headers together
  uint64_t body_limit_bytes = 4 * 1024 * 1024;  // larger bodies are not read
  // The TLS handshake, the rest of the headers once their first byte came, and each write.
  std::chrono::milliseconds header_timeout{30'000};
  // Waiting for the next request on a connection, and reading a body.
  std::chrono::milliseconds idle_timeout{120'000};
  // Session tickets and the session cache; off only to measure full handshakes.
  bool tls_session_resumption = true;
  unsigned io_threads = 0;  // 0: one per processor
  // Request handler threads started as requests come (0: one per processor), and how many there
  // may be when handlers wait on the agent (see HandlerPool).
  unsigned handler_threads = 0;
  unsigned max_handler_threads = 64;
};

// The options WebServerThread starts with.
const ListenerOptions& CurrentListenerOptions();
// Replaces them; called before the listener starts (tests, the harness).
void SetListenerOptionsForTest(const ListenerOptions& options);

}  // namespace xmlapi
