#pragma once

// "ASKS": authenticated encryption under a session key that the caller supplies with its
// authentication data. The sign-in requests supply none, so such values cannot be read here.

#include "tellbus/property_bag.h"
#include "xmlapi/protect/cipher_scheme.h"

namespace xmlapi {

class CipherScheme_ASKS : public CipherScheme {
 public:
  CipherScheme_ASKS() : CipherScheme("CipherScheme_ASKS") {}

  // The scheme has no keys of its own in the vault to create.
  bool init() override;
  // The session-key layout is neither written nor read here: always false.
  bool encipher(Key& key, std::string_view plain, std::string& cipher_text) override;
  bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) override;
  uint32_t latestVersion() const override { return 2; }
  std::optional<SchemeParams> params(uint32_t version) const override;

  // True when `key_material` holds a session key and authentication data: "SessionKey" and
  // "AuthData", or "SessionKeyForDecrypt" and "AuthDataForDecrypt" when it holds
  // "DecryptForEncrypt".
  static bool HasKeyMaterial(const CORE::PropertyBag* key_material);
};

}  // namespace xmlapi
