#include "xmlapi/protect/cipher_scheme.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/cipher_scheme_aes.h"
#include "xmlapi/protect/cipher_scheme_asks.h"
#include "xmlapi/protect/cipher_scheme_lsek.h"
#include "xmlapi/protect/cipher_scheme_smss.h"
#include "xmlapi/protect/kv_call.h"

namespace xmlapi {

std::vector<uint8_t> DecodeCipherText(std::string_view cipher_text) {
  return CORE::corestring(cipher_text).base64Decode();
}

void LogDecipherFailure(const char* scheme_class, int kv_result, const CORE::corestring& vault_key,
                        const CORE::PropertyBag& reply) {
  if (kv_result != kKvCallVaultError) return;
  __SysMessage(kLogError, kModule, "%s::decipher(): Cannot decipher data with %s: %s", scheme_class,
               vault_key.c_str(), reply.getErrorText().c_str());
}

std::unique_ptr<CipherScheme> CreateCipherScheme(std::string_view name) {
  if (name == "AES") return std::make_unique<CipherScheme_AES>();
  if (name == "SMSS") return std::make_unique<CipherScheme_SMSS>();
  if (name == "LSEK") return std::make_unique<CipherScheme_LSEK>();
  if (name == "ASKS") return std::make_unique<CipherScheme_ASKS>();
  return nullptr;
}

}  // namespace xmlapi
