/*
 * Wraps the OpenSSL primitives the vault needs: random bytes, PBKDF2 and HKDF-SHA256 key
 * derivation, AES-256-CBC, and AES-256-GCM sealing whose output carries nonce, ciphertext and tag
 * together. Each function checks sizes before calling OpenSSL so every length fits its int
 * parameters, and writes its out parameter only on success, leaving it untouched on failure.
 * Secret results are built in SecretBytes, whose buffers are zeroed when freed.
 */
#include "vault_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace CORE::internal {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
using Kdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;

// Room for a whole extra block, so that no size computation below overflows an int.
bool FitsInt(size_t size) { return size <= static_cast<size_t>(INT_MAX) - 2 * kBlockSize; }

// Any value other than kSha1 selects SHA-256.
const EVP_MD* DigestOf(Digest digest) {
  return digest == Digest::kSha1 ? EVP_sha1() : EVP_sha256();
}

// Runs `input` through a started context into `out`, finishing it.
bool Run(EVP_CIPHER_CTX* context, Bytes input, SecretBytes* out) {
  // A spare block of room, because encryption with padding adds up to one block: 32 bytes in give
  // 48 out.
  SecretBytes result(input.size() + kBlockSize);
  int length = 0;
  int final_length = 0;
  // Empty input skips the update but still runs Final, which with padding turns it into one block
  // of padding alone.
  if (!input.empty() && EVP_CipherUpdate(context, result.data(), &length, input.data(),
                                         static_cast<int>(input.size())) != 1) {
    return false;
  }
  if (EVP_CipherFinal_ex(context, result.data() + length, &final_length) != 1) return false;
  // Shrinks to what was written; decryption with padding drops the padding bytes here.
  result.resize(static_cast<size_t>(length + final_length));
  *out = std::move(result);
  return true;
}

// GCM takes associated data through an update with no output buffer; empty data skips the call.
bool AddAssociatedData(EVP_CIPHER_CTX* context, Bytes associated_data) {
  int length = 0;
  return associated_data.empty() ||
         EVP_CipherUpdate(context, nullptr, &length, associated_data.data(),
                          static_cast<int>(associated_data.size())) == 1;
}

}  // namespace

bool RandomBytes(size_t size, SecretBytes* out) {
  SecretBytes bytes(size);
  if (size > static_cast<size_t>(INT_MAX) ||
      RAND_bytes(bytes.data(), static_cast<int>(size)) != 1) {
    return false;
  }
  *out = std::move(bytes);
  return true;
}

bool Pbkdf2(Bytes password, Bytes salt, int iterations, Digest digest, size_t size,
            SecretBytes* out) {
  // Fewer than one iteration is refused before any work.
  if (iterations < 1 || !FitsInt(password.size()) || !FitsInt(salt.size()) || !FitsInt(size)) {
    return false;
  }
  SecretBytes derived(size);
  if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                        static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, DigestOf(digest),
                        static_cast<int>(size), derived.data()) != 1) {
    return false;
  }
  *out = std::move(derived);
  return true;
}

bool HkdfSha256(Bytes key, Bytes salt, Bytes info, size_t size, SecretBytes* out) {
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
  // A failed fetch leaves kdf null, which yields no context and a false return.
  KdfContext context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr, EVP_KDF_CTX_free);
  if (!context) return false;
  // Writable because the parameter constructor takes char*; its size 0 makes OpenSSL take the
  // string's length.
  char digest[] = "SHA256";
  // OSSL_PARAM takes non-const pointers; the KDF only reads through them.
  auto octets = [](const char* name, Bytes bytes) {
    return OSSL_PARAM_construct_octet_string(name, const_cast<uint8_t*>(bytes.data()),
                                             bytes.size());
  };
  // An empty salt is left out: HKDF then uses a block of zeros, as its definition says.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      octets(OSSL_KDF_PARAM_KEY, key),
      octets(OSSL_KDF_PARAM_INFO, info),
      salt.empty() ? OSSL_PARAM_construct_end() : octets(OSSL_KDF_PARAM_SALT, salt),
      OSSL_PARAM_construct_end(),
  };
  SecretBytes derived(size);
  if (EVP_KDF_derive(context.get(), derived.data(), derived.size(), params) != 1) return false;
  *out = std::move(derived);
  return true;
}

bool AesCbc(bool encrypt, Bytes key, Bytes iv, Padding padding, Bytes input, SecretBytes* out) {
  // The key must be kVaultKeySize bytes and the IV exactly one block.
  if (key.size() != kVaultKeySize || iv.size() != kBlockSize || !FitsInt(input.size())) {
    return false;
  }
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // Without padding, input that is not a whole number of blocks makes Final fail.
  return context &&
         EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                           encrypt ? 1 : 0) == 1 &&
         EVP_CIPHER_CTX_set_padding(context.get(), padding == Padding::kPkcs7 ? 1 : 0) == 1 &&
         Run(context.get(), input, out);
}

bool GcmSeal(Bytes key, Bytes associated_data, Bytes plain, std::vector<uint8_t>* sealed) {
  if (key.size() != kVaultKeySize || !FitsInt(plain.size() + kGcmNonceSize + kGcmTagSize) ||
      !FitsInt(associated_data.size())) {
    return false;
  }
  // Layout is nonce, then ciphertext as long as the plain text, then tag.
  std::vector<uint8_t> result(kGcmNonceSize + plain.size() + kGcmTagSize);
  uint8_t* cipher = result.data() + kGcmNonceSize;
  uint8_t* tag = cipher + plain.size();
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  // A fresh random nonce is written into the result's head and used there as the IV; GCM Final
  // writes no bytes, so the tag area is filled only by the GET_TAG call.
  bool ok = context && RAND_bytes(result.data(), kGcmNonceSize) == 1 &&
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(),
                               result.data()) == 1 &&
            AddAssociatedData(context.get(), associated_data) &&
            (plain.empty() || EVP_EncryptUpdate(context.get(), cipher, &length, plain.data(),
                                                static_cast<int>(plain.size())) == 1) &&
            EVP_EncryptFinal_ex(context.get(), tag, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1;
  if (!ok) return false;
  *sealed = std::move(result);
  return true;
}

bool GcmOpen(Bytes key, Bytes associated_data, Bytes sealed, SecretBytes* plain) {
  // Anything shorter than nonce plus tag cannot be a sealed value.
  if (key.size() != kVaultKeySize || sealed.size() < kGcmNonceSize + kGcmTagSize ||
      !FitsInt(sealed.size()) || !FitsInt(associated_data.size())) {
    return false;
  }
  const size_t size = sealed.size() - kGcmNonceSize - kGcmTagSize;
  const uint8_t* cipher = sealed.data() + kGcmNonceSize;
  std::vector<uint8_t> tag(cipher + size, cipher + size + kGcmTagSize);
  // The extra block lets Final write at result.data() + size within bounds.
  SecretBytes result(size + kBlockSize);
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  // The tag is set before Final, which checks it: a wrong key, wrong associated data or an altered
  // byte makes Final fail and plain stays untouched, while the decrypted bytes in result are wiped
  // when freed.
  bool ok =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) ==
          1 &&
      AddAssociatedData(context.get(), associated_data) &&
      (size == 0 || EVP_DecryptUpdate(context.get(), result.data(), &length, cipher,
                                      static_cast<int>(size)) == 1) &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), result.data() + size, &length) == 1;
  if (!ok) return false;
  // Drops the spare block, leaving exactly the plain text.
  result.resize(size);
  *plain = std::move(result);
  return true;
}

}  // namespace CORE::internal
