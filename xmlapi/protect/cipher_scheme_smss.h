#pragma once

// "SMSS": a scheme version byte, an IV length byte, the IV, then the cipher bytes, ciphered by
// the vault with a key derived from the vault key, the IV as salt, SHA256 and 3501 iterations.
// The key's version is looked up in the vault; a key without a group that the vault does not
// know is looked for again in the group "SHARED".

#include "xmlapi/protect/cipher_scheme.h"

namespace xmlapi {

class CipherScheme_SMSS : public CipherScheme {
 public:
  CipherScheme_SMSS() : CipherScheme("CipherScheme_SMSS") {}

  // Writes the latest scheme version with a random IV.
  bool encipher(Key& key, std::string_view plain, std::string& cipher_text) override;
  bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) override;
  uint32_t latestVersion() const override { return 1; }
  bool isShared(Key& key) override;
  std::optional<SchemeParams> params(uint32_t version) const override;

 private:
  // Fixes the key's version (and group) from the vault; false when the vault does not know it,
  // logged from `where` ("CipherScheme_SMSS::decipher()") as a failure to `action` it.
  bool findKeyVersion(Key& key, const char* where, const char* action);
  bool decipherVersion1(Key& key, const std::vector<uint8_t>& data, const SchemeParams& params,
                        WipedBytes& plain);
};

}  // namespace xmlapi
