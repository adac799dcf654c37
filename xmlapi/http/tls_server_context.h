#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ssl_ctx_st;

namespace xmlapi {

// A TLS server context for one certificate, shared by the connections that use it.
using TlsContext = std::shared_ptr<ssl_ctx_st>;

// The TLS 1.2 suites offered, in the server's order of preference: forward-secret (ECDHE) key
// exchange with authenticated encryption only. TLS 1.3 suites are all of that kind.
inline constexpr const char* kTls12CipherList =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
inline constexpr const char* kTls13CipherSuites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// Builds the server context for a certificate and its private key: TLS 1.2 and 1.3 only, the
// suites above in the server's order, no compression, no renegotiation, and session
// resumption only when `session_resumption` is set. Returns 13 with `error` when the
// certificate or key cannot be used.
uint32_t NewServerTlsContext(const std::vector<uint8_t>& certificate_der,
                             const std::string& private_key_pem, bool session_resumption,
                             TlsContext* context, std::string* error);

}  // namespace xmlapi
