/*
 * Implements the "AES" scheme. Encipher pins the key version, builds padded plain bytes and a
 * random salt, and has the vault encipher them with a key it derives from the vault key and salt.
 * It returns Base64 of the salt followed by the blocks. Decipher decodes, checks the layout,
 * splits off the salt, has the vault decipher the blocks, and strips the padding. The padding
 * check is strict only for the session key.
 */
#include "xmlapi/protect/cipher_scheme_aes.h"

#include <openssl/rand.h>

#include <algorithm>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/kv_call.h"
#include "xmlapi/protect/security_manager.h"

namespace xmlapi {
namespace {

// Version 0, 16-byte blocks, 8-byte salt, SHA1 and 1500 iterations.
constexpr SchemeParams kAesParams{0, 16, 8, "SHA1", 1500};

// True when the data has whole blocks after the salt; logs why not.
bool HasAesLayout(const std::vector<uint8_t>& data, const SchemeParams& params) {
  const int size = static_cast<int>(data.size());
  // With an 8-byte salt and 16-byte blocks: 20 bytes is truncated (under 24), 30 is invalid (22 %
  // 16 = 6), and 40 passes (32 % 16 = 0).
  if (data.size() < params.salt_length + params.block_size) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_AES::decipher(): Cannot decrypt cipher text: data truncated (%d)",
                 size);
    return false;
  }
  if ((data.size() - params.salt_length) % params.block_size != 0) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_AES::decipher(): Cannot decrypt cipher text: invalid data length "
                 "(%d)",
                 size);
    return false;
  }
  return true;
}

// The vault request of both directions: the vault key, the salt and how the key is derived.
CORE::PropertyBag DerivedKeyRequest(const CORE::corestring& vault_key,
                                    const std::vector<uint8_t>& salt, const SchemeParams& params) {
  CORE::PropertyBag request;
  request.add("name", vault_key);
  request.addBinary("salt", salt.data(), salt.size());
  request.add("hashAlgorithm", params.hash_algorithm);
  request.addInt("iterations", params.iterations);
  return request;
}

// Random bytes none of which is zero, so that the first zero byte ends the padding.
bool FillRandomNonZero(uint8_t* bytes, size_t count) {
  if (RAND_bytes(bytes, static_cast<int>(count)) != 1) return false;
  for (size_t i = 0; i < count; ++i) {
    // Each zero byte is drawn again on its own until it is non-zero.
    while (bytes[i] == 0) {
      if (RAND_bytes(&bytes[i], 1) != 1) return false;
    }
  }
  return true;
}

bool HasPairedPadding(const std::vector<uint8_t>& bytes,
                      std::vector<uint8_t>::const_iterator zero) {
  // There must be a zero byte with at least four bytes before it.
  if (zero == bytes.end() || zero - bytes.begin() < 4) return false;
  // Bytes -4,-3 before the zero must equal bytes -2,-1, as PadText writes them.
  return zero[-4] == zero[-2] && zero[-3] == zero[-1];
}

}  // namespace

void TakeTextAfterPadding(std::vector<uint8_t>& bytes, bool padding_required) {
  const auto zero = std::find(bytes.cbegin(), bytes.cend(), uint8_t{0});
  if (padding_required && !HasPairedPadding(bytes, zero)) {
    throw SecurityException("Bad padding. Wrong key?");
  }
  // Without a zero byte, and when padding is not required, the bytes are left whole.
  if (zero == bytes.cend()) return;
  // Padding followed by the zero byte alone is an empty text, not the padding itself.
  bytes.erase(bytes.cbegin(), zero + 1);
}

bool PadText(std::string_view text, size_t block_size, std::vector<uint8_t>& bytes) {
  constexpr size_t kLeastPadding = 4;
  // Examples with 16-byte blocks: a 5-byte text gets 16 - 6 = 10 padding bytes, 16 in all; a
  // 13-byte text gets 2, raised to 18, 32 in all; a 15-byte text gets 16, 32 in all.
  size_t padding = block_size - (text.size() + 1) % block_size;
  if (padding < kLeastPadding) padding += block_size;
  // The old contents are wiped before the buffer is resized.
  WipeBytes(bytes);
  bytes.resize(padding + 1 + text.size());
  if (!FillRandomNonZero(bytes.data(), padding)) return false;
  // Copies the first pair onto the last pair; padding of at least four keeps these indices in
  // range.
  bytes[padding - 2] = bytes[padding - 4];
  bytes[padding - 1] = bytes[padding - 3];
  // No earlier byte is zero, so this byte marks the end of the padding.
  bytes[padding] = 0;
  std::copy(text.begin(), text.end(), bytes.begin() + padding + 1);
  return true;
}

bool CipherScheme_AES::encipher(Key& key, std::string_view plain, std::string& cipher_text) {
  const SchemeParams params = kAesParams;
  if (key.name.empty()) key.version = 1;
  // The version is pinned before any random bytes are drawn.
  if (!PinKeyVersion(key, "CipherScheme_AES::encipher()")) return false;
  WipedBytes padded;
  std::vector<uint8_t> salt(params.salt_length);
  if (!PadText(plain, params.block_size, padded.bytes) || !FillRandom(salt)) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_AES::encipher(): Cannot make random padding and salt");
    return false;
  }
  const CORE::corestring vault_key = key.createKeyspec();
  CORE::PropertyBag reply;
  std::vector<uint8_t> blocks;
  const int result =
      kvCallWithRetry("encipherWithDerivedKey", DerivedKeyRequest(vault_key, salt, params), reply,
                      padded.bytes, &blocks);
  if (result != kKvCallSucceeded) {
    LogVaultFailure("CipherScheme_AES::encipher()", "encipher data with", result, vault_key, reply);
    return false;
  }
  // The output is the salt followed by the vault's blocks.
  salt.insert(salt.end(), blocks.begin(), blocks.end());
  cipher_text = CORE::corestring::base64Encode(salt);
  return true;
}

bool CipherScheme_AES::decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) {
  const SchemeParams params = kAesParams;
  const std::vector<uint8_t> data = DecodeCipherText(cipher_text);
  if (!HasAesLayout(data, params)) return false;

  const CORE::corestring vault_key = key.createKeyspec();
  // The first 8 bytes are the salt and the rest are whole blocks, as HasAesLayout checked.
  const std::vector<uint8_t> salt(data.begin(), data.begin() + params.salt_length);
  const std::vector<uint8_t> blocks(data.begin() + params.salt_length, data.end());
  CORE::PropertyBag reply;
  const int result =
      kvCallWithRetry("decipherWithDerivedKey", DerivedKeyRequest(vault_key, salt, params), reply,
                      blocks, &plain.bytes);
  if (result != kKvCallSucceeded) {
    LogVaultFailure("CipherScheme_AES::decipher()", "decipher data with", result, vault_key, reply);
    return false;
  }
  // Only the session key (empty name) demands padding, and a bad pad throws SecurityException.
  TakeTextAfterPadding(plain.bytes, key.name.empty());
  return true;
}

std::optional<SchemeParams> CipherScheme_AES::params(uint32_t version) const {
  // Only 0 is accepted, and the returned params keep version 0.
  if (version != 0) return std::nullopt;
  return kAesParams;
}

}  // namespace xmlapi
