#include "xmlapi/protect/cipher_scheme_aes.h"

#include <algorithm>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/kv_call.h"
#include "xmlapi/protect/security_manager.h"

namespace xmlapi {
namespace {

constexpr SchemeParams kAesParams{0, 16, 8, "SHA1", 1500};

// True when the data has whole blocks after the salt; logs why not.
bool HasAesLayout(const std::vector<uint8_t>& data, const SchemeParams& params) {
  const int size = static_cast<int>(data.size());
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

bool HasPairedPadding(const std::vector<uint8_t>& bytes,
                      std::vector<uint8_t>::const_iterator zero) {
  if (zero == bytes.end() || zero - bytes.begin() < 4) return false;
  return zero[-4] == zero[-2] && zero[-3] == zero[-1];
}

}  // namespace

void TakeTextAfterPadding(std::vector<uint8_t>& bytes, bool padding_required) {
  const auto zero = std::find(bytes.cbegin(), bytes.cend(), uint8_t{0});
  if (padding_required && !HasPairedPadding(bytes, zero)) {
    throw SecurityException("Bad padding. Wrong key?");
  }
  if (zero == bytes.cend()) return;
  // Padding followed by the zero byte alone is an empty text, not the padding itself.
  bytes.erase(bytes.cbegin(), zero + 1);
}

bool CipherScheme_AES::decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) {
  const SchemeParams params = kAesParams;
  const std::vector<uint8_t> data = DecodeCipherText(cipher_text);
  if (!HasAesLayout(data, params)) return false;

  const CORE::corestring vault_key = key.createKeyspec();
  CORE::PropertyBag request;
  request.add("name", vault_key);
  request.addBinary("salt", data.data(), params.salt_length);
  request.add("hashAlgorithm", params.hash_algorithm);
  request.addInt("iterations", params.iterations);
  const std::vector<uint8_t> blocks(data.begin() + params.salt_length, data.end());
  CORE::PropertyBag reply;
  const int result =
      kvCallWithRetry("decipherWithDerivedKey", request, reply, blocks, &plain.bytes);
  if (result != kKvCallSucceeded) {
    LogDecipherFailure("CipherScheme_AES", result, vault_key, reply);
    return false;
  }
  TakeTextAfterPadding(plain.bytes, key.name.empty());
  return true;
}

std::optional<SchemeParams> CipherScheme_AES::params(uint32_t version) const {
  if (version != 0) return std::nullopt;
  return kAesParams;
}

}  // namespace xmlapi
