/*
 * Builds and checks RS256 compact JWS strings for tests with OpenSSL. SignCompactRs256 reads a PEM
 * private key and signs the base64url header and payload, joined by a dot, with SHA-256, then
 * appends the base64url signature. VerifyRs256 parses a DER certificate and checks raw signature
 * bytes against its public key.
 */
#include "test_jws.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>

#include "platform/base64url.h"

namespace platform::testing {

std::string SignCompactRs256(std::string_view header, std::string_view payload,
                             const std::string& key_pem) {
  // The signed input is this encoded text, not the raw header and payload, so a verifier must be
  // handed the same two encoded parts joined by the dot.
  const std::string text = Base64UrlEncode(header) + "." + Base64UrlEncode(payload);
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  // A key that fails to parse leaves key null, and the check below turns that into an abort rather
  // than an empty signature.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  size_t size = 0;
  std::string signature;
  // The first EVP_DigestSign passes a null buffer, so OpenSSL only reports the maximum signature
  // length in size. Any failure up to this point aborts the test binary.
  if (key == nullptr || EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context, nullptr, &size, reinterpret_cast<const unsigned char*>(text.data()),
                     text.size()) != 1) {
    std::fprintf(stderr, "test JWS: cannot sign\n");
    std::abort();
  }
  signature.resize(size);
  EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The second call writes the signature and may lower size to the real length, hence the resize
  // after it.
  signature.resize(size);
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(key);
  return text + "." + Base64UrlEncode(signature);
}

bool VerifyRs256(std::string_view text, std::string_view signature,
                 const std::string& certificate_der) {
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(certificate_der.data());
  X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(certificate_der.size()));
  if (certificate == nullptr) return false;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  bool verified =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr,
                           X509_get0_pubkey(certificate)) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) == 1;
  EVP_MD_CTX_free(context);
  X509_free(certificate);
  return verified;
}

}  // namespace platform::testing
