#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "xmlapi/http/tls_server_context.h"

namespace xmlapi {

// The TLS set-up one accepted connection gets.
struct ConnectionTls {
  TlsContext context;
  uint32_t binding_flags = 0;  // platform::kTlsBinding... of the port's binding
};

// Follows the TLS binding of the listener's port: each accepted connection gets the context of
// the certificate bound at that moment, so a changed binding takes effect without a restart.
// A context is built once per certificate and kept while that certificate stays bound.
// Thread-safe.
class BoundTlsContexts {
 public:
  explicit BoundTlsContexts(bool session_resumption) : session_resumption_(session_resumption) {}

  // The set-up for a connection to `port`; false when the port has no usable binding (logged
  // once per distinct failure, since every connection would repeat it).
  bool ForPort(uint16_t port, ConnectionTls* tls);

 private:
  bool Refresh(const std::vector<uint8_t>& thumbprint, std::string* failure);
  void ReportFailure(const std::string& failure);

  const bool session_resumption_;
  std::mutex mutex_;
  std::vector<uint8_t> thumbprint_;  // of the certificate behind context_; guarded by mutex_
  TlsContext context_;               // guarded by mutex_
  std::string last_failure_;         // guarded by mutex_
};

}  // namespace xmlapi
