/*
 * Builds the OpenSSL server context for one certificate. The protocol policy, then the session
 * policy, then the certificate and finally its private key are applied in that order. The first
 * step that fails returns a platform error with the text of OpenSSL's queued error, and the
 * context is handed to the caller only when every step succeeded.
 */
#include "xmlapi/http/tls_server_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/error.h"

namespace xmlapi {
namespace {

// Ties resumed sessions to this service; OpenSSL refuses to resume a session whose client
// certificate was asked for without one.
constexpr unsigned char kSessionIdContext[] = "pelu_xmlapi";

// The text of the oldest queued OpenSSL error, emptying the queue.
std::string TakeOpenSslError(const char* what) {
  // ERR_error_string_n cuts the text to fit the 256 bytes. When the queue is empty, only `what` is
  // returned.
  char text[256] = "";
  unsigned long code = ERR_get_error();
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  // The rest of the queue is dropped, so that a later call does not report an error left over from
  // this one.
  ERR_clear_error();
  return std::string(what) + (code != 0 ? std::string(": ") + text : std::string());
}

bool ApplyProtocolPolicy(SSL_CTX* ctx) {
  SSL_CTX_set_options(
      ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Each setter returns 1 on success, and && stops at the first one that fails.
  return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
         SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
         SSL_CTX_set_cipher_list(ctx, kTls12CipherList) == 1 &&
         SSL_CTX_set_ciphersuites(ctx, kTls13CipherSuites) == 1;
}

bool ApplySessionPolicy(SSL_CTX* ctx, bool session_resumption) {
  if (!session_resumption) {
    // With resumption off, both ways of resuming are shut: the server's session cache, and tickets
    // (TLS 1.3 tickets too, by setting their count to 0).
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
  }
  // The session id context is set in both cases. sizeof minus 1 leaves out the array's terminating
  // NUL.
  return SSL_CTX_set_session_id_context(ctx, kSessionIdContext, sizeof kSessionIdContext - 1) == 1;
}

bool UseCertificate(SSL_CTX* ctx, const std::vector<uint8_t>& der) {
  return SSL_CTX_use_certificate_ASN1(ctx, static_cast<int>(der.size()), der.data()) == 1;
}

bool UsePrivateKey(SSL_CTX* ctx, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return false;
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  // The BIO is freed as soon as the key has been read. The key is freed after use, because
  // SSL_CTX_use_PrivateKey takes its own reference.
  BIO_free(bio);
  if (key == nullptr) return false;
  // SSL_CTX_check_private_key tests the key against the certificate loaded before it, so the
  // certificate must be used first.
  bool used = SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  EVP_PKEY_free(key);
  return used;
}

}  // namespace

uint32_t NewServerTlsContext(const std::vector<uint8_t>& certificate_der,
                             const std::string& private_key_pem, bool session_resumption,
                             TlsContext* context, std::string* error) {
  // Clears errors left by earlier calls, so that any error text returned belongs to this call.
  ERR_clear_error();
  // SSL_CTX_free is the deleter, so the context is released on every early return.
  TlsContext ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (ctx == nullptr) {
    *error = TakeOpenSslError("Cannot make a TLS context");
    return platform::kErrorNotEnoughMemory;
  }
  if (!ApplyProtocolPolicy(ctx.get()) || !ApplySessionPolicy(ctx.get(), session_resumption)) {
    *error = TakeOpenSslError("Cannot set the TLS protocol policy");
    return platform::kErrorInvalidData;
  }
  if (!UseCertificate(ctx.get(), certificate_der)) {
    *error = TakeOpenSslError("Cannot use the server certificate");
    return platform::kErrorInvalidData;
  }
  if (!UsePrivateKey(ctx.get(), private_key_pem)) {
    *error = TakeOpenSslError("Cannot use the server certificate's private key");
    return platform::kErrorInvalidData;
  }
  *context = std::move(ctx);
  return platform::kErrorSuccess;
}

}  // namespace xmlapi
