#include "xmlapi/http/client_identity.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/cert_store.h"
#include "platform/error.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// Verification happens after the handshake against the platform's trusted roots, so that a
// client without a usable certificate still reaches the endpoints that do not need one.
int AcceptForLaterVerification(int, X509_STORE_CTX*) { return 1; }

std::vector<uint8_t> DerOf(X509* certificate) {
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate, &der);
  if (length <= 0) return {};
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// The chain the client sent besides its own certificate (a server's view of the peer chain
// leaves the leaf out).
std::vector<std::vector<uint8_t>> IntermediatesOf(SSL* ssl) {
  std::vector<std::vector<uint8_t>> intermediates;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i) {
    intermediates.push_back(DerOf(sk_X509_value(chain, i)));
  }
  return intermediates;
}

}  // namespace

void RequestOptionalClientCertificate(ssl_st* ssl) {
  SSL_set_verify(ssl, SSL_VERIFY_PEER, AcceptForLaterVerification);
}

ClientIdentity ReadClientIdentity(ssl_st* ssl, bool map_to_account) {
  ClientIdentity identity;
  X509* peer = SSL_get0_peer_certificate(ssl);
  if (peer == nullptr) return identity;
  std::vector<uint8_t> der = DerOf(peer);
  uint32_t verified = platform::VerifyClientCertificate(der, IntermediatesOf(ssl));
  if (verified != platform::kErrorSuccess) {
    __SysMessage(kLogDebug, kModule, "Client certificate not trusted: %s",
                 platform::FormatError(verified).c_str());
    return identity;
  }
  if (map_to_account) {
    uint32_t mapped = platform::MapCertificateToToken(der, &identity.token);
    if (mapped != platform::kErrorSuccess) {
      __SysMessage(kLogDebug, kModule, "Client certificate not mapped to an account: %s",
                   platform::FormatError(mapped).c_str());
    }
  }
  identity.certificate = std::move(der);
  return identity;
}

}  // namespace xmlapi
