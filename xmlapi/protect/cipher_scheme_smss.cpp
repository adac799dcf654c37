/*
 * Implements the "SMSS" cipher scheme. encipher() fixes the key's vault version, draws a random IV
 * and has the vault encipher with a key derived from the vault key, the IV as salt, SHA256 and
 * 3501 iterations. It then writes a version byte, an IV length byte, the IV and the cipher bytes,
 * all in base64. decipher() checks that layout, accepts only scheme version 1, looks up the key
 * version the same way and sends the same derived-key request. findKeyVersion() falls back to the
 * shared group for a key without a group, keeping that group only when the second lookup succeeds.
 */
#include "xmlapi/protect/cipher_scheme_smss.h"

#include <algorithm>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/kv_call.h"
#include "xmlapi/protect/vault_key_names.h"

namespace xmlapi {
namespace {

// Version 1 parameters: a 16-byte block and IV, SHA256 and 3501 iterations; params() returns them
// for every version it accepts.
constexpr SchemeParams kSmssVersion1{1, 16, 0, "SHA256", 3501};

// The vault request of both directions: the vault key, the IV (also the salt) and how the key is
// derived.
CORE::PropertyBag DerivedKeyRequest(const CORE::corestring& vault_key,
                                    const std::vector<uint8_t>& iv, const SchemeParams& params) {
  // The same IV goes in twice, as the transform's "KP_IV" and as the derivation salt, so the IV
  // read back from a cipher text rebuilds the whole request for deciphering.
  CORE::PropertyBag transform;
  transform.addBinary("KP_IV", iv);
  CORE::PropertyBag request;
  request.add("name", vault_key);
  request.addBag("transform", transform);
  request.addBinary("salt", iv);
  request.add("hashAlgorithm", params.hash_algorithm);
  request.addInt("iterations", params.iterations);
  return request;
}

}  // namespace

bool CipherScheme_SMSS::decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) {
  const std::vector<uint8_t> data = DecodeCipherText(cipher_text);
  // params(0) yields the version 1 parameters, so anything under 16 bytes is refused here; this
  // also makes data[0] and data[1] safe to read below.
  if (data.size() < params(0)->block_size) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with SMSS scheme: "
                 "data truncated (%d)",
                 static_cast<int>(data.size()));
    return false;
  }
  // For example, a first byte of 2 is above latestVersion(), so params() logs and returns nullopt;
  // a first byte of 0 passes params() but fails the check below.
  const uint32_t version = data[0];
  const std::optional<SchemeParams> version_params = params(version);
  if (!version_params) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with SMSS scheme: "
                 "meta invalid or unknown scheme version (%d)",
                 static_cast<int>(version));
    return false;
  }
  // Recorded on the key before the check, so the caller's key shows the version found even when
  // deciphering fails.
  key.scheme_parameter = version;
  if (version != 1) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with SMSS scheme: "
                 "meta invalid or unknown scheme version (%u)",
                 version);
    return false;
  }
  if (!findKeyVersion(key, "CipherScheme_SMSS::decipher()", "decipher data with")) return false;
  return decipherVersion1(key, data, *version_params, plain);
}

bool CipherScheme_SMSS::encipher(Key& key, std::string_view plain, std::string& cipher_text) {
  const SchemeParams params = kSmssVersion1;  // the latest version
  // Looking the version up first makes the keyspec name a fixed version: key "pw" at version 0
  // whose vault "gen" is 3 becomes "pw#3".
  if (!findKeyVersion(key, "CipherScheme_SMSS::encipher()", "encipher data with")) return false;
  key.scheme_parameter = params.version;
  // The IV is one block long (16 bytes), so its length fits the single length byte written below.
  std::vector<uint8_t> iv(params.block_size);
  if (!FillRandom(iv)) {
    __SysMessage(kLogError, kModule, "CipherScheme_SMSS::encipher(): Cannot make a random IV");
    return false;
  }
  const CORE::corestring vault_key = key.createKeyspec();
  WipedBytes text;
  text.bytes.assign(plain.begin(), plain.end());
  CORE::PropertyBag reply;
  std::vector<uint8_t> cipher;
  const int result =
      kvCallWithRetry("encipherWithDerivedKey", DerivedKeyRequest(vault_key, iv, params), reply,
                      text.bytes, &cipher);
  if (result != kKvCallSucceeded) {
    LogVaultFailure("CipherScheme_SMSS::encipher()", "encipher data with", result, vault_key,
                    reply);
    return false;
  }
  // The layout is 1, 16, the 16 IV bytes, then the cipher bytes: 18 header bytes before the
  // cipher.
  std::vector<uint8_t> data = {static_cast<uint8_t>(params.version),
                               static_cast<uint8_t>(iv.size())};
  data.insert(data.end(), iv.begin(), iv.end());
  data.insert(data.end(), cipher.begin(), cipher.end());
  cipher_text = CORE::corestring::base64Encode(data);
  return true;
}

bool CipherScheme_SMSS::findKeyVersion(Key& key, const char* where, const char* action) {
  CORE::PropertyBag reply;
  int result = AskKeyVersion(key, reply);
  // The shared group is tried only after a vault error answer for a key without a group; a call
  // failure or a grouped key is not retried.
  if (result == kKvCallVaultError && key.group.empty()) {
    key.group = kSharedKeyGroup;
    result = AskKeyVersion(key, reply);
    // A failed second lookup restores the empty group, so the key and the logged keyspec are as
    // they came in.
    if (result != kKvCallSucceeded) key.group.clear();
  }
  if (result != kKvCallSucceeded) {
    LogVaultFailure(where, action, result, key.createKeyspec(), reply);
    return false;
  }
  // A version already set is kept; otherwise the vault's "gen" is taken, with a negative value
  // stored as 0.
  if (key.version == 0) key.version = static_cast<uint32_t>(std::max(0, reply.getInt("gen")));
  return true;
}

bool CipherScheme_SMSS::decipherVersion1(Key& key, const std::vector<uint8_t>& data,
                                         const SchemeParams& params, WipedBytes& plain) {
  const size_t iv_length = data[1];
  // Two header bytes plus the IV plus at least one block of cipher bytes: with a 16-byte IV the
  // data must hold 34 bytes.
  const size_t minimum = params.block_size + 2 + iv_length;
  if (data.size() < minimum) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with SMSS scheme 1: "
                 "meta invalid or data truncated (min=%d act=%d)",
                 static_cast<int>(minimum), static_cast<int>(data.size()));
    return false;
  }
  // The IV starts after the two header bytes, and everything after it is the cipher text.
  const std::vector<uint8_t> iv(data.begin() + 2, data.begin() + 2 + iv_length);
  const std::vector<uint8_t> cipher(data.begin() + 2 + iv_length, data.end());
  const CORE::corestring vault_key = key.createKeyspec();
  CORE::PropertyBag reply;
  const int result =
      kvCallWithRetry("decipherWithDerivedKey", DerivedKeyRequest(vault_key, iv, params), reply,
                      cipher, &plain.bytes);
  if (result != kKvCallSucceeded) {
    LogVaultFailure("CipherScheme_SMSS::decipher()", "decipher data with", result, vault_key,
                    reply);
    return false;
  }
  return true;
}

bool CipherScheme_SMSS::isShared(Key& key) {
  CORE::PropertyBag request;
  request.add("name", key.createKeyspec());
  CORE::PropertyBag reply;
  // Any call that does not succeed, vault error included, counts as not shared.
  if (kvCallWithRetry("isShared", request, reply, {}, nullptr) != kKvCallSucceeded) return false;
  return reply.getBool("shared");
}

std::optional<SchemeParams> CipherScheme_SMSS::params(uint32_t version) const {
  // Versions 0 and 1 both pass and get the version 1 parameters; anything higher is logged and
  // refused.
  if (version > latestVersion()) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_SMSS::params(): Requested SMSS scheme version out of range (%u)",
                 version);
    return std::nullopt;
  }
  return kSmssVersion1;
}

}  // namespace xmlapi
