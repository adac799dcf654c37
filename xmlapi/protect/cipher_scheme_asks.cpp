/*
 * Implements the "ASKS" scheme. It refuses init, encipher and decipher by logging them as
 * unsupported, answers parameter queries for versions 0 to 2, and checks whether a property bag
 * carries session key material.
 */
#include "xmlapi/protect/cipher_scheme_asks.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

bool HasValue(const CORE::PropertyBag& bag, const char* name) {
  // A binary value counts when it has bytes; otherwise the string must be non-empty.
  if (bag.isBinary(name)) return !bag.getBinary(name).empty();
  return !bag.get(name).empty();
}

}  // namespace

bool CipherScheme_ASKS::init() { return NotSupported("init"); }

bool CipherScheme_ASKS::encipher(Key& /*key*/, std::string_view /*plain*/,
                                 std::string& /*cipher_text*/) {
  return NotSupported("encipher");
}

bool CipherScheme_ASKS::decipher(Key& /*key*/, std::string_view /*cipher_text*/,
                                 WipedBytes& /*plain*/) {
  return NotSupported("decipher");
}

std::optional<SchemeParams> CipherScheme_ASKS::params(uint32_t version) const {
  // Any version above 2 is logged and has no params.
  if (version > latestVersion()) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_ASKS::params(): Requested ASKS scheme version out of range (%u)",
                 version);
    return std::nullopt;
  }
  SchemeParams params;
  // Version 0 maps to 2; every other field keeps its zero or empty default.
  params.version = version == 0 ? latestVersion() : version;
  return params;
}

bool CipherScheme_ASKS::HasKeyMaterial(const CORE::PropertyBag* key_material) {
  if (key_material == nullptr) return false;
  // Only the presence of "DecryptForEncrypt" matters, not its value.
  const bool for_encrypt = key_material->contains("DecryptForEncrypt");
  return HasValue(*key_material, for_encrypt ? "SessionKeyForDecrypt" : "SessionKey") &&
         HasValue(*key_material, for_encrypt ? "AuthDataForDecrypt" : "AuthData");
}

}  // namespace xmlapi
