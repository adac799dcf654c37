/*
 * Decrypts a password value. An untagged value is returned unchanged. For a tagged one, the key
 * tag is parsed, the matching cipher scheme is created and its decipher() is run, and every
 * failure becomes a SecurityException.
 */
#include "xmlapi/protect/security_manager.h"

#include <optional>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/cipher_scheme.h"
#include "xmlapi/protect/cipher_scheme_asks.h"
#include "xmlapi/protect/key.h"
#include "xmlapi/protect/tagged_value.h"
#include "xmlapi/protect/wiped_bytes.h"

namespace xmlapi {

CORE::corestring SecurityManager::DecryptEx(std::string_view value,
                                            const CORE::PropertyBag* key_material) const {
  __SysMessage(kLogTrace, kModule, "SecurityManager::DecryptEx");
  const std::optional<TaggedValue> tagged = SplitTaggedValue(value);
  if (!tagged) return CORE::corestring(value);

  Key key;
  if (!key.parseTag(tagged->tag)) {
    throw SecurityException("Cannot decrypt: Cannot parse key specification.");
  }
  const CipherSchemePtr scheme = CreateCipherScheme(key.scheme);
  if (!scheme) throw SecurityException("Cannot decrypt: Cipher scheme is not available.");
  // "ASKS" is refused up front when the key material is missing, before any vault call is made.
  if (key.scheme == "ASKS" && !CipherScheme_ASKS::HasKeyMaterial(key_material)) {
    throw SecurityException("Cannot decrypt: Key not supplied.");
  }
  WipedBytes plain;
  if (!scheme->decipher(key, tagged->cipher_text, plain)) {
    throw SecurityException("Cannot decrypt: Cipher scheme decryption failed.");
  }
  // The returned string is a copy of the deciphered bytes.
  return CORE::corestring(std::string(plain.bytes.begin(), plain.bytes.end()));
}

}  // namespace xmlapi
