#pragma once

// "LSEK": cipher bytes (at least 16) deciphered by the vault with the local storage cipher key,
// which the vault derives from a local master key and a storage context. The scheme creates
// those keys in the vault the first time they are needed.

#include "xmlapi/protect/cipher_scheme.h"

namespace xmlapi {

class CipherScheme_LSEK : public CipherScheme {
 public:
  // Makes sure the master key, the context and the cipher key exist, creating what is missing.
  // Serialised across threads, so that two first uses do not both create keys.
  bool init() override;
  bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) override;
  std::optional<SchemeParams> params(uint32_t version) const override;
};

}  // namespace xmlapi
