#pragma once

// "LSEK": cipher bytes (at least 16) ciphered by the vault with the local storage cipher key,
// which the vault derives from a local master key and a storage context. The scheme creates
// those keys in the vault the first time they are needed. The key named "encipher" is for
// cipher texts, the key named "data" for the items of the vault's local storage; neither serves
// the other's use.

#include "xmlapi/protect/cipher_scheme.h"

namespace xmlapi {

class CipherScheme_LSEK : public CipherScheme {
 public:
  CipherScheme_LSEK() : CipherScheme("CipherScheme_LSEK") {}

  // Makes sure the master key, the context and the cipher key exist, creating what is missing.
  // Serialised across threads, so that two first uses do not both create keys. Once it has
  // succeeded the scheme does not ask again until destroy().
  bool init() override;
  bool encipher(Key& key, std::string_view plain, std::string& cipher_text) override;
  bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) override;
  // The vault seals each item with the latest cipher key and remembers which version it used.
  bool putdata(Key& key, std::string_view item, const std::vector<uint8_t>& data) override;
  bool getdata(Key& key, std::string_view item, WipedBytes& data) override;
  bool rmdata(Key& key, std::string_view item) override;
  std::optional<SchemeParams> params(uint32_t version) const override;
  void destroy() override { keys_ready_ = false; }

 private:
  bool keys_ready_ = false;  // init() has found or made every key
};

}  // namespace xmlapi
