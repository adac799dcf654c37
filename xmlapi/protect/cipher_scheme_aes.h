#pragma once

// "AES": an 8-byte salt, then whole 16-byte blocks ciphered by the vault with a key derived
// from the vault key, the salt, SHA1 and 1500 iterations. The plain bytes are padding, a zero
// byte and the text.

#include "xmlapi/protect/cipher_scheme.h"

namespace xmlapi {

class CipherScheme_AES : public CipherScheme {
 public:
  CipherScheme_AES() : CipherScheme("CipherScheme_AES") {}

  // The session key (empty name) is always written as version 1, the only version its tag "#"
  // reads back.
  bool encipher(Key& key, std::string_view plain, std::string& cipher_text) override;
  bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) override;
  std::optional<SchemeParams> params(uint32_t version) const override;
};

// Cuts the padding and its zero byte off `bytes`, leaving the text. With `padding_required`
// (the session key) the zero byte must be there with two equal pairs of bytes just before it,
// else throws SecurityException "Bad padding. Wrong key?"; without, bytes holding no zero byte
// are all text.
void TakeTextAfterPadding(std::vector<uint8_t>& bytes, bool padding_required);

// The counterpart: random padding (no zero byte among it, at least four bytes, the last four two
// equal pairs), a zero byte and `text`, whole blocks of `block_size` in all. False when the
// random generator fails.
bool PadText(std::string_view text, size_t block_size, std::vector<uint8_t>& bytes);

}  // namespace xmlapi
