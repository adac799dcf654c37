/*
 * Signs text with SHA-256 and an RSA key given as PEM, and returns the raw signature bytes.
 */
#include "xmlapi/cloud/rs256_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace xmlapi {

EntraResult SignRs256(const std::string& private_key_pem, std::string_view text,
                      std::string* signature) {
  // Cleared first, so a failure leaves no signature.
  signature->clear();
  std::unique_ptr<BIO, int (*)(BIO*)> bio(
      BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  // Only RSA keys are accepted, because the message header always names RS256.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return FailLog("Device key is not a usable RSA key", kEntraInvalidArg);
  }
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = 0;
  // With a null buffer, EVP_DigestSign only reports the largest signature size.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, data, text.size()) != 1) {
    return FailLog("RS256 signing failed", kEntraFail);
  }
  signature->resize(size);
  // The second call writes the signature and may report a smaller size, and the string is shrunk
  // to that size.
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature->data()), &size,
                     data, text.size()) != 1) {
    signature->clear();
    return FailLog("RS256 signing failed", kEntraFail);
  }
  signature->resize(size);
  return kEntraOk;
}

}  // namespace xmlapi
