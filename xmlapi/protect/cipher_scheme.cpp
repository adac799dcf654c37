/*
 * Helpers shared by the cipher schemes: default local-storage operations that only log that they
 * are unsupported, Base64 decoding, random filling, logging of vault errors, pinning a key to a
 * vault version, and the factory that picks a scheme by name.
 */
#include "xmlapi/protect/cipher_scheme.h"

#include <openssl/rand.h>

#include <algorithm>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/cipher_scheme_aes.h"
#include "xmlapi/protect/cipher_scheme_asks.h"
#include "xmlapi/protect/cipher_scheme_lsek.h"
#include "xmlapi/protect/cipher_scheme_smss.h"
#include "xmlapi/protect/kv_call.h"

namespace xmlapi {

bool CipherScheme::putdata(Key& /*key*/, std::string_view /*item*/,
                           const std::vector<uint8_t>& /*data*/) {
  return NotSupported("putdata");
}

bool CipherScheme::getdata(Key& /*key*/, std::string_view /*item*/, WipedBytes& /*data*/) {
  return NotSupported("getdata");
}

bool CipherScheme::rmdata(Key& /*key*/, std::string_view /*item*/) {
  return NotSupported("rmdata");
}

bool CipherScheme::NotSupported(const char* operation) const {
  __SysMessage(kLogError, kModule, "%s::%s(): This function is not supported", class_name_,
               operation);
  return false;
}

std::vector<uint8_t> DecodeCipherText(std::string_view cipher_text) {
  return CORE::corestring(cipher_text).base64Decode();
}

bool FillRandom(std::vector<uint8_t>& bytes) {
  // An empty vector succeeds without calling RAND_bytes, which returns 1 on success.
  return bytes.empty() || RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
}

void LogVaultFailure(const char* where, const char* action, int kv_result, std::string_view subject,
                     const CORE::PropertyBag& reply) {
  // Only errors the vault answered are logged; other results were logged by kvCallWithRetry.
  if (kv_result != kKvCallVaultError) return;
  const std::string subject_text(subject);
  __SysMessage(kLogError, kModule, "%s: Cannot %s %s: %s", where, action, subject_text.c_str(),
               reply.getErrorText().c_str());
}

int AskKeyVersion(Key& key, CORE::PropertyBag& reply) {
  CORE::PropertyBag request;
  request.add("name", key.createKeyspec());
  reply.clear();
  // No data goes with the request and no output bytes are taken.
  return kvCallWithRetry(key.version != 0 ? "exist" : "latest", request, reply, {}, nullptr);
}

bool PinKeyVersion(Key& key, const char* where) {
  CORE::PropertyBag reply;
  const int result = AskKeyVersion(key, reply);
  if (result != kKvCallSucceeded) {
    LogVaultFailure(where, "encipher data with", result, key.createKeyspec(), reply);
    return false;
  }
  // A missing or negative "gen" becomes 0 and fails below; "gen" 3 pins version 3. A key that
  // already named a version keeps it.
  if (key.version == 0) key.version = static_cast<uint32_t>(std::max(0, reply.getInt("gen")));
  if (key.version != 0) return true;
  __SysMessage(kLogError, kModule, "%s: Cannot encipher data with %s: no usable key version", where,
               key.createKeyspec().c_str());
  return false;
}

// Names match exactly, so "aes" yields null.
CipherSchemePtr CreateCipherScheme(std::string_view name) {
  if (name == "AES") return CipherSchemePtr(new CipherScheme_AES());
  if (name == "SMSS") return CipherSchemePtr(new CipherScheme_SMSS());
  if (name == "LSEK") return CipherSchemePtr(new CipherScheme_LSEK());
  if (name == "ASKS") return CipherSchemePtr(new CipherScheme_ASKS());
  return nullptr;
}

}  // namespace xmlapi
