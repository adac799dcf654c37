/*
 * Checks an RDP assertion in stages. SplitCompact cuts the text at its two dots, and NamesRs256
 * reads the decoded header's "alg". SignedByTokenIssuer then tries each certificate listed in the
 * cloud token issuer store until one verifies the SHA-256 RSA signature over "header.payload". The
 * payload is Base64-decoded into the caller's string only after the signature has passed.
 */
#include "cloud_assertion.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "openssl_ptr.h"
#include "platform/base64url.h"
#include "platform/cert_store.h"
#include "platform/clock.h"
#include "platform/cloud_authority.h"

namespace platform::internal {
namespace {

using MdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;

struct CompactParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signed_text;  // header "." payload
  std::string_view signature;
};

// Exactly two dots are required, and a third one fails. For "a.b.c", first is 1 and second is 3,
// giving header "a", payload "b", signed_text "a.b" and signature "c". The parts are views into
// `text`, so `text` must outlive them.
bool SplitCompact(std::string_view text, CompactParts* parts) {
  size_t first = text.find('.');
  if (first == std::string_view::npos) return false;
  size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos) {
    return false;
  }
  parts->header = text.substr(0, first);
  parts->payload = text.substr(first + 1, second - first - 1);
  parts->signed_text = text.substr(0, second);
  parts->signature = text.substr(second + 1);
  return true;
}

bool NamesRs256(std::string_view encoded_header) {
  std::string header;
  if (!Base64UrlDecode(encoded_header, &header)) return false;
  // The parse throws no exception on bad JSON and yields a discarded value, which is_object
  // rejects, as it does any non-object.
  nlohmann::json json = nlohmann::json::parse(header, nullptr, false);
  return json.is_object() && json.value("alg", "") == "RS256";
}

bool VerifiesWith(const StoredCertificate& issuer, std::string_view signed_text,
                  const std::string& signature) {
  CertificateFacts facts;
  if (ReadCertificateFacts(issuer.der, &facts) != 0) return false;
  // A certificate outside its validity window at Now() is skipped, not treated as an error, so the
  // next listed issuer still gets its turn.
  if (Now() < facts.not_before || Now() > facts.not_after) return false;
  const unsigned char* cursor = issuer.der.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(issuer.der.size())));
  EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
  // Only RSA keys are accepted, matching the RS256 the header had to name.
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) return false;
  MdCtxPtr context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(),
                          reinterpret_cast<const unsigned char*>(signed_text.data()),
                          signed_text.size()) == 1;
}

bool SignedByTokenIssuer(std::string_view signed_text, const std::string& signature) {
  std::vector<StoredCertificate> issuers;
  // A failed store listing counts as no issuer, so the assertion fails.
  if (CertificateStoreService().List(kCloudTokenIssuerStore, &issuers) != 0) return false;
  for (const StoredCertificate& issuer : issuers) {
    if (VerifiesWith(issuer, signed_text, signature)) return true;
  }
  return false;
}

}  // namespace

bool VerifyCloudAssertion(std::string_view assertion, std::string* payload, std::string* reason) {
  CompactParts parts;
  if (!SplitCompact(assertion, &parts)) {
    *reason = "the assertion is not a compact JWS";
    return false;
  }
  if (!NamesRs256(parts.header)) {
    *reason = "the assertion is not signed RS256";
    return false;
  }
  std::string signature;
  if (!Base64UrlDecode(parts.signature, &signature) ||
      !SignedByTokenIssuer(parts.signed_text, signature)) {
    *reason = "the assertion's signature does not verify with a cloud token issuer";
    return false;
  }
  if (!Base64UrlDecode(parts.payload, payload)) {
    *reason = "the assertion's payload is not Base64";
    return false;
  }
  return true;
}

}  // namespace platform::internal
