#pragma once

// "AES": an 8-byte salt, then whole 16-byte blocks deciphered by the vault with a key derived
// from the vault key, the salt, SHA1 and 1500 iterations. The plain bytes are padding, a zero
// byte and the text.

#include "xmlapi/protect/cipher_scheme.h"

namespace xmlapi {

class CipherScheme_AES : public CipherScheme {
 public:
  bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) override;
  std::optional<SchemeParams> params(uint32_t version) const override;
};

// Cuts the padding and its zero byte off `bytes`, leaving the text. With `padding_required`
// (the session key) the zero byte must be there with two equal pairs of bytes just before it,
// else throws SecurityException "Bad padding. Wrong key?"; without, bytes holding no zero byte
// are all text.
void TakeTextAfterPadding(std::vector<uint8_t>& bytes, bool padding_required);

}  // namespace xmlapi
