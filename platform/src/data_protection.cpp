/*
 * Encrypts and decrypts bytes with AES-256-GCM under a random key that lives only in this process.
 * The output is a 12-byte random nonce, then ciphertext as long as the input, then a 16-byte tag.
 * The description and entropy are bound in as associated data. Any change to the bytes, the
 * description or the entropy makes UnprotectData fail with invalid data.
 */
#include "platform/data_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <memory>

#include "platform/error.h"

namespace platform {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using Key = std::array<uint8_t, kKeySize>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The process's key, made on first use and never written anywhere, so that nothing another
// process (or this service after a restart) holds can open the bytes. nullptr when the random
// generator failed.
const Key* ProcessKey() {
  static Key key;
  // The initializer runs once, so if the generator fails then, every later call in this process
  // has no key.
  static const bool made = RAND_bytes(key.data(), static_cast<int>(key.size())) == 1;
  return made ? &key : nullptr;
}

void AppendLength(size_t length, std::vector<uint8_t>* out) {
  // Writes eight little-endian bytes; length 5 gives 05 00 00 00 00 00 00 00.
  for (int i = 0; i < 8; ++i) out->push_back(static_cast<uint8_t>(uint64_t{length} >> (8 * i)));
}

// The associated data: each part preceded by its length, so that moving bytes between the
// description and the entropy changes it.
std::vector<uint8_t> AssociatedData(std::string_view description,
                                    const std::vector<uint8_t>& entropy) {
  std::vector<uint8_t> data;
  AppendLength(description.size(), &data);
  data.insert(data.end(), description.begin(), description.end());
  AppendLength(entropy.size(), &data);
  data.insert(data.end(), entropy.begin(), entropy.end());
  return data;
}

// Keeps sizes within OpenSSL's int lengths, leaving room for the nonce and tag added around the
// data.
bool Fits(size_t size) { return size <= static_cast<size_t>(INT_MAX) - kNonceSize - kTagSize; }

// Starts AES-256-GCM on `context` with the key, the nonce and the associated data.
bool Start(EVP_CIPHER_CTX* context, bool encrypt, const uint8_t* nonce,
           const std::vector<uint8_t>& aad) {
  const Key* key = ProcessKey();
  int length = 0;
  // A null output pointer makes EVP_CipherUpdate take the associated data without producing
  // output; it must come before any data update.
  return key &&
         EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, key->data(), nonce,
                           encrypt ? 1 : 0) == 1 &&
         EVP_CipherUpdate(context, nullptr, &length, aad.data(), static_cast<int>(aad.size())) == 1;
}

}  // namespace

uint32_t ProtectData(const std::vector<uint8_t>& clear, std::string_view description,
                     const std::vector<uint8_t>& entropy, std::vector<uint8_t>* protected_bytes) {
  std::vector<uint8_t> aad = AssociatedData(description, entropy);
  if (!Fits(clear.size()) || !Fits(aad.size())) return kErrorInvalidParameter;
  // 10 clear bytes give 12 + 10 + 16 = 38 output bytes.
  std::vector<uint8_t> out(kNonceSize + clear.size() + kTagSize);
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  // Empty input skips the update. GCM's final step writes no bytes here, so the tag goes directly
  // after the ciphertext.
  bool ok =
      context && RAND_bytes(out.data(), kNonceSize) == 1 &&
      Start(context.get(), /*encrypt=*/true, out.data(), aad) &&
      (clear.empty() || EVP_EncryptUpdate(context.get(), out.data() + kNonceSize, &length,
                                          clear.data(), static_cast<int>(clear.size())) == 1) &&
      EVP_EncryptFinal_ex(context.get(), out.data() + kNonceSize + clear.size(), &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          out.data() + kNonceSize + clear.size()) == 1;
  // Any cipher or random-generator failure is reported as not enough memory.
  if (!ok) return kErrorNotEnoughMemory;
  *protected_bytes = std::move(out);
  return kErrorSuccess;
}

uint32_t UnprotectData(const std::vector<uint8_t>& protected_bytes, std::string_view description,
                       const std::vector<uint8_t>& entropy, std::vector<uint8_t>* clear) {
  // Anything shorter than nonce plus tag cannot be well-formed.
  if (protected_bytes.size() < kNonceSize + kTagSize) return kErrorInvalidData;
  std::vector<uint8_t> aad = AssociatedData(description, entropy);
  if (!Fits(protected_bytes.size()) || !Fits(aad.size())) return kErrorInvalidData;
  size_t size = protected_bytes.size() - kNonceSize - kTagSize;
  const uint8_t* cipher = protected_bytes.data() + kNonceSize;
  // The tag is copied out because it must be set on the context before the final step checks it.
  std::vector<uint8_t> tag(cipher + size, cipher + size + kTagSize);
  std::vector<uint8_t> out(size);
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  bool ok = context && Start(context.get(), /*encrypt=*/false, protected_bytes.data(), aad) &&
            (size == 0 || EVP_DecryptUpdate(context.get(), out.data(), &length, cipher,
                                            static_cast<int>(size)) == 1) &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), out.data() + size, &length) == 1;
  if (!ok) {
    // The decrypted bytes are wiped when the tag does not match, and *clear is left untouched.
    OPENSSL_cleanse(out.data(), out.size());
    return kErrorInvalidData;
  }
  *clear = std::move(out);
  return kErrorSuccess;
}

}  // namespace platform
