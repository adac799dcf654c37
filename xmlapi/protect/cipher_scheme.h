#pragma once

// A cipher scheme reads the cipher text of a tagged value with the help of the key vault, which
// holds every key and does the deciphering itself.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/protect/key.h"
#include "xmlapi/protect/wiped_bytes.h"

namespace xmlapi {

// What a version of a scheme needs to derive its key in the vault.
struct SchemeParams {
  uint32_t version = 0;
  size_t block_size = 0;   // also the least number of cipher bytes
  size_t salt_length = 0;  // 0 when the salt length is taken from the data
  const char* hash_algorithm = "";
  int iterations = 0;
};

class CipherScheme {
 public:
  virtual ~CipherScheme() = default;

  // Makes sure the scheme's own keys exist in the vault; true when there is nothing to do.
  virtual bool init() { return true; }

  // Deciphers the Base64 `cipher_text` with `key` into `plain`. Logs why it fails and returns
  // false; may throw SecurityException when the plain bytes show that the key was wrong. Sets
  // the key's version or scheme parameter where the data or the vault decides them.
  virtual bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) = 0;

  // The number of the scheme's versions less one; version 0 stands for the latest.
  virtual uint32_t latestVersion() const { return 0; }

  // True when the vault shares the key with other machines.
  virtual bool isShared(Key& /*key*/) { return false; }

  // The parameters of `version` (0: the latest); nullopt when there is no such version.
  virtual std::optional<SchemeParams> params(uint32_t version) const = 0;
};

// The bytes of a Base64 cipher text; empty when it is not valid Base64.
std::vector<uint8_t> DecodeCipherText(std::string_view cipher_text);

// Logs a vault call of `scheme_class`'s decipher that the vault answered with an error, as
// "<scheme_class>::decipher(): Cannot decipher data with <vault_key>: <error text>". A call that
// could not be executed at all (already logged by kvCallWithRetry) is not logged again.
void LogDecipherFailure(const char* scheme_class, int kv_result, const CORE::corestring& vault_key,
                        const CORE::PropertyBag& reply);

// The scheme named "AES", "SMSS", "LSEK" or "ASKS"; null for any other name.
std::unique_ptr<CipherScheme> CreateCipherScheme(std::string_view name);

}  // namespace xmlapi
