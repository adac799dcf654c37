#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace xmlapi {

// The limits and sizes of the HTTPS listener. The defaults are what the service runs with
// unless the plug-in's configuration names others; tests shorten the time-outs to see them fire.
struct ListenerOptions {
  size_t header_limit_bytes = 16 * 1024;        // request line and headers together
  uint64_t body_limit_bytes = 4 * 1024 * 1024;  // larger bodies are not read
  // The rest of a request (headers and body) once its first byte came, and each write.
  std::chrono::milliseconds header_timeout{30'000};
  // Waiting for the next request on a connection.
  std::chrono::milliseconds idle_timeout{120'000};
  // The TLS handshake of a new connection.
  std::chrono::milliseconds tls_handshake_timeout{10'000};
  // Connections served at once; further ones wait in the kernel's backlog until one ends.
  unsigned max_connections = 1024;
  // Bytes of request bodies held across all connections at once. A body is held as it arrives
  // and until its request is answered; a request that would pass the bound gets 503.
  uint64_t body_memory_limit_bytes = 64 * 1024 * 1024;
  // Requests waiting for a handler thread; a request beyond them gets 503.
  unsigned max_queued_requests = 256;
  // Session tickets and the session cache; off only to measure full handshakes.
  bool tls_session_resumption = true;
  unsigned io_threads = 0;  // 0: one per processor
  // Request handler threads started as requests come (0: one per processor), and how many there
  // may be when handlers wait on the agent (see HandlerPool).
  unsigned handler_threads = 0;
  unsigned max_handler_threads = 64;
};

// The seconds a client is asked to wait (Retry-After) when a bound refuses its request.
inline constexpr int kBusyRetryAfterSeconds = 5;

// The options WebServerThread starts with: the test's, or the defaults with the plug-in's
// configured bounds read over them.
ListenerOptions CurrentListenerOptions();
// Replaces them; called before the listener starts (tests, the harness).
void SetListenerOptionsForTest(const ListenerOptions& options);

// `base` with the bounds the plug-in's configuration sets (values missing, unreadable or
// not positive keep the base's).
ListenerOptions ReadListenerSettings(ListenerOptions base);

}  // namespace xmlapi
