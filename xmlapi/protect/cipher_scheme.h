#pragma once

// A cipher scheme reads and writes the cipher text of a tagged value with the help of the key
// vault, which holds every key and does the ciphering itself. The "LSEK" scheme also keeps named
// data items in the vault's local storage.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/protect/key.h"
#include "xmlapi/protect/wiped_bytes.h"

namespace xmlapi {

// What a version of a scheme needs to derive its key in the vault.
struct SchemeParams {
  uint32_t version = 0;
  size_t block_size = 0;   // also the least number of cipher bytes
  size_t salt_length = 0;  // 0 when the salt length is taken from the data
  const char* hash_algorithm = "";
  int iterations = 0;
};

// One scheme object serves one thread at a time; several objects may work at once.
class CipherScheme {
 public:
  // `class_name` ("CipherScheme_AES", ...) starts the scheme's log lines.
  explicit CipherScheme(const char* class_name) : class_name_(class_name) {}
  virtual ~CipherScheme() = default;
  CipherScheme(const CipherScheme&) = delete;
  CipherScheme& operator=(const CipherScheme&) = delete;

  // Makes sure the scheme's own keys exist in the vault; true when there is nothing to do.
  virtual bool init() { return true; }

  // Enciphers `plain` with `key` into the Base64 `cipher_text` that decipher reads back. Fixes
  // the key's version (and whatever else the vault decides) to the vault key used, so that
  // key.createTag() names it. Logs why it fails and returns false.
  virtual bool encipher(Key& key, std::string_view plain, std::string& cipher_text) = 0;

  // Deciphers the Base64 `cipher_text` with `key` into `plain`. Logs why it fails and returns
  // false; may throw SecurityException when the plain bytes show that the key was wrong. Sets
  // the key's version or scheme parameter where the data or the vault decides them.
  virtual bool decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) = 0;

  // Local storage: keeps `data` under the name `item` (replacing what was there), reads it back
  // into `data`, or removes it. Only "LSEK" keeps data; the other schemes log that the function
  // is not supported. Each logs why it fails and returns false.
  virtual bool putdata(Key& key, std::string_view item, const std::vector<uint8_t>& data);
  virtual bool getdata(Key& key, std::string_view item, WipedBytes& data);
  virtual bool rmdata(Key& key, std::string_view item);

  // The number of the scheme's versions less one; version 0 stands for the latest.
  virtual uint32_t latestVersion() const { return 0; }

  // True when the vault shares the key with other machines.
  virtual bool isShared(Key& /*key*/) { return false; }

  // The parameters of `version` (0: the latest); nullopt when there is no such version.
  virtual std::optional<SchemeParams> params(uint32_t version) const = 0;

  // Ends a use of the scheme: forgets what it learnt about the vault between calls, so that the
  // next call asks again. The deleter of CipherSchemePtr calls it last.
  virtual void destroy() {}

 protected:
  // Logs "<class name>::<operation>(): This function is not supported" at error level; false.
  bool NotSupported(const char* operation) const;

 private:
  const char* const class_name_;
};

struct CipherSchemeDeleter {
  void operator()(CipherScheme* scheme) const {
    scheme->destroy();
    delete scheme;
  }
};
using CipherSchemePtr = std::unique_ptr<CipherScheme, CipherSchemeDeleter>;

// The bytes of a Base64 cipher text; empty when it is not valid Base64.
std::vector<uint8_t> DecodeCipherText(std::string_view cipher_text);

// Fills `bytes` from the random generator; false when it fails.
bool FillRandom(std::vector<uint8_t>& bytes);

// Logs a vault call that the vault answered with an error, as "<where>: Cannot <action>
// <subject>: <error text>" at error level, where `where` is "<scheme class>::<operation>()". A
// call that could not be executed at all (already logged by kvCallWithRetry) is not logged again.
void LogVaultFailure(const char* where, const char* action, int kv_result, std::string_view subject,
                     const CORE::PropertyBag& reply);

// Asks the vault for the version of the key's vault key: "exist" when the key names a version,
// "latest" when it does not. Returns kvCallWithRetry's result; `reply` holds the answer.
int AskKeyVersion(Key& key, CORE::PropertyBag& reply);

// Makes sure the key names a version the vault holds, taking the latest when it names none, so
// that what is enciphered with it can still be read once a newer version exists. A vault that
// cannot answer is logged from `where` ("<scheme class>::encipher()"); false.
bool PinKeyVersion(Key& key, const char* where);

// The scheme named "AES", "SMSS", "LSEK" or "ASKS"; null for any other name.
CipherSchemePtr CreateCipherScheme(std::string_view name);

}  // namespace xmlapi
