/*
 * Implements the "LSEK" cipher scheme on top of kvCallWithRetry. init() makes sure the vault holds
 * a local master key, a storage context and the cipher key derived from both, creating whatever is
 * missing in that order. The other methods then hand the work to vault operations. encipher() and
 * decipher() accept any key except the one named "data", while putdata(), getdata() and rmdata()
 * accept only that key and address vault storage items by name. Cipher texts carry no header of
 * their own, and params() knows only scheme version 0. keys_ready_ remembers a successful init()
 * until destroy() resets it.
 */
#include "xmlapi/protect/cipher_scheme_lsek.h"

#include <mutex>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/kv_call.h"
#include "xmlapi/protect/vault_key_names.h"

namespace xmlapi {
namespace {

// Scheme version 0 with a 16-byte block; decipher() refuses fewer decoded bytes than this block
// size.
constexpr SchemeParams kLsekParams{0, 16, 0, "", 0};

// A function-local static, so the mutex is built on first use whatever the order of static
// initialisation; every LSEK instance shares it.
std::mutex& InitMutex() {
  static std::mutex mutex;
  return mutex;
}

CORE::PropertyBag NameRequest(const char* name) {
  CORE::PropertyBag request;
  request.add("name", name);
  return request;
}

// kMissing covers both a vault error answer and a version number that is not positive; either way
// EnsureKey tries to create the key, while kVaultFailed stops init().
enum class KeyState { kUsable, kMissing, kVaultFailed };

// Whether the vault has a usable version of `name`. `kind` ("master", "context"), when given,
// names the key in the line logged for a version that is not usable.
KeyState LatestState(const char* name, const char* kind) {
  CORE::PropertyBag reply;
  const int result = kvCallWithRetry("latest", NameRequest(name), reply, {}, nullptr);
  if (result == kKvCallFailed) return KeyState::kVaultFailed;
  if (result == kKvCallVaultError) return KeyState::kMissing;
  // A positive "gen" is a usable latest version; 0 or a negative value counts as missing, so gen 0
  // logs the name with "#0" (when a kind is given) and returns kMissing.
  const int gen = reply.getInt("gen");
  if (gen > 0) return KeyState::kUsable;
  if (kind != nullptr) {
    __SysMessage(kLogWarn, kModule, "CipherScheme_LSEK::init(): Skipping invalid %s: %s#%d", kind,
                 name, gen);
  }
  return KeyState::kMissing;
}

// Has the vault make a new version of `name` with `operation`.
bool CreateKey(const char* operation, const char* name, const CORE::PropertyBag& request) {
  CORE::PropertyBag reply;
  const int result = kvCallWithRetry(operation, request, reply, {}, nullptr);
  // kvCallWithRetry already logs a kKvCallFailed result at error level but a vault error answer
  // only at trace or debug level, so only the vault error is logged again here, with the vault's
  // error text.
  if (result == kKvCallSucceeded) return true;
  if (result == kKvCallVaultError) {
    __SysMessage(kLogError, kModule, "CipherScheme_LSEK::init(): Cannot create %s: %s", name,
                 reply.getErrorText().c_str());
  }
  return false;
}

bool EnsureKey(const char* name, const char* kind, const char* create_operation,
               const CORE::PropertyBag& create_request) {
  // A vault that could not be reached is not treated as a missing key, so nothing is created while
  // the vault's state is unknown.
  switch (LatestState(name, kind)) {
    case KeyState::kUsable:
      return true;
    case KeyState::kMissing:
      return CreateKey(create_operation, name, create_request);
    case KeyState::kVaultFailed:
      break;
  }
  return false;
}

// The derive request names the new key, then the master key and context it comes from; both must
// already exist, which is why init() ensures them first.
CORE::PropertyBag DeriveRequest() {
  CORE::PropertyBag request = NameRequest(kLocalStorageCipherKey);
  request.add("master", kLocalMasterKey);
  request.add("context", kLocalStorageContext);
  return request;
}

// The key named "data" serves the local storage items only.
bool IsDataKey(const Key& key) { return key.name == "data"; }

// Refuses a key that is not the data key for a local storage operation.
bool HasDataUsage(const Key& key, const char* where, const char* action) {
  // The opposite test of encipher() and decipher(): only the key named "data" may reach the
  // vault's storage items.
  if (IsDataKey(key)) return true;
  __SysMessage(kLogError, kModule, "%s: Cannot %s data with LSEK scheme: unsuitable key usage",
               where, action);
  return false;
}

CORE::PropertyBag ItemRequest(std::string_view item) {
  CORE::PropertyBag request;
  request.add("name", std::string(item));
  return request;
}

}  // namespace

bool CipherScheme_LSEK::init() {
  // Checked before locking, so calls after a successful init() skip the mutex and the vault round
  // trips.
  if (keys_ready_) return true;
  // A thread that waited here asks the vault again, and once the first thread has created the keys
  // it finds them usable instead of creating them a second time.
  std::lock_guard lock(InitMutex());
  // && stops at the first key that fails, so the cipher key is never derived without its master
  // key and context; a failure leaves keys_ready_ false and the next call tries again.
  keys_ready_ =
      EnsureKey(kLocalMasterKey, "master", "addMaster", NameRequest(kLocalMasterKey)) &&
      EnsureKey(kLocalStorageContext, "context", "addContext", NameRequest(kLocalStorageContext)) &&
      EnsureKey(kLocalStorageCipherKey, nullptr, "deriveKey", DeriveRequest());
  return keys_ready_;
}

bool CipherScheme_LSEK::encipher(Key& key, std::string_view plain, std::string& cipher_text) {
  if (IsDataKey(key)) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_LSEK::encipher(): Cannot encrypt plain text with LSEK scheme: "
                 "unsuitable key usage");
    return false;
  }
  if (!init() || !PinKeyVersion(key, "CipherScheme_LSEK::encipher()")) return false;
  // For LSEK the keyspec is the local storage cipher key name, with "#n" appended when key.version
  // is some n other than 0.
  const CORE::corestring vault_key = key.createKeyspec();
  WipedBytes text;
  // The plain bytes are copied into a byte vector because the vault call takes its binary input as
  // std::vector<uint8_t>.
  text.bytes.assign(plain.begin(), plain.end());
  CORE::PropertyBag reply;
  std::vector<uint8_t> cipher;
  const int result =
      kvCallWithRetry("encipher", NameRequest(vault_key.c_str()), reply, text.bytes, &cipher);
  if (result != kKvCallSucceeded) {
    LogVaultFailure("CipherScheme_LSEK::encipher()", "encipher data with", result, vault_key,
                    reply);
    return false;
  }
  // The cipher text is only the vault's cipher bytes in base64, with no version or IV header such
  // as SMSS writes.
  cipher_text = CORE::corestring::base64Encode(cipher);
  return true;
}

bool CipherScheme_LSEK::decipher(Key& key, std::string_view cipher_text, WipedBytes& plain) {
  if (IsDataKey(key)) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_LSEK::decipher(): Cannot decrypt cipher text with LSEK scheme: "
                 "unsuitable key usage");
    return false;
  }
  const std::vector<uint8_t> data = DecodeCipherText(cipher_text);
  // For example, a cipher text that decodes to 10 bytes is refused with "data truncated (10)"
  // before init() or any vault call.
  if (data.size() < kLsekParams.block_size) {
    __SysMessage(kLogError, kModule,
                 "CipherScheme_LSEK::decipher(): Cannot decrypt cipher text with LSEK scheme: "
                 "data truncated (%d)",
                 static_cast<int>(data.size()));
    return false;
  }
  if (!init()) return false;

  const CORE::corestring vault_key = key.createKeyspec();
  CORE::PropertyBag request;
  request.add("name", vault_key);
  CORE::PropertyBag reply;
  // plain.bytes receives the plain bytes; kvCallWithRetry wipes them when the call fails, so plain
  // holds nothing on a false return.
  const int result = kvCallWithRetry("decipher", request, reply, data, &plain.bytes);
  if (result != kKvCallSucceeded) {
    LogVaultFailure("CipherScheme_LSEK::decipher()", "decipher data with", result, vault_key,
                    reply);
    return false;
  }
  return true;
}

bool CipherScheme_LSEK::putdata(Key& key, std::string_view item, const std::vector<uint8_t>& data) {
  constexpr const char* kWhere = "CipherScheme_LSEK::putdata()";
  // The usage check comes first, so a wrong key fails without touching the vault; init() then
  // makes sure the cipher key exists before the item is sealed with it.
  if (!HasDataUsage(key, kWhere, "store") || !init()) return false;
  CORE::PropertyBag request = ItemRequest(item);
  // The spec names the local storage cipher key, with a version suffix only when key.version is
  // not 0.
  request.add("key", key.createKeyspec());
  CORE::PropertyBag reply;
  const int result = kvCallWithRetry("putData", request, reply, data, nullptr);
  if (result == kKvCallSucceeded) return true;
  LogVaultFailure(kWhere, "store data as", result, item, reply);
  return false;
}

bool CipherScheme_LSEK::getdata(Key& key, std::string_view item, WipedBytes& data) {
  constexpr const char* kWhere = "CipherScheme_LSEK::getdata()";
  if (!HasDataUsage(key, kWhere, "read")) return false;
  CORE::PropertyBag reply;
  // Only the item name is sent here, with no key spec as putdata() sends.
  const int result = kvCallWithRetry("getData", ItemRequest(item), reply, {}, &data.bytes);
  if (result == kKvCallSucceeded) return true;
  LogVaultFailure(kWhere, "read data kept as", result, item, reply);
  return false;
}

bool CipherScheme_LSEK::rmdata(Key& key, std::string_view item) {
  constexpr const char* kWhere = "CipherScheme_LSEK::rmdata()";
  if (!HasDataUsage(key, kWhere, "remove")) return false;
  CORE::PropertyBag reply;
  const int result = kvCallWithRetry("removeData", ItemRequest(item), reply, {}, nullptr);
  if (result == kKvCallSucceeded) return true;
  LogVaultFailure(kWhere, "remove data kept as", result, item, reply);
  return false;
}

std::optional<SchemeParams> CipherScheme_LSEK::params(uint32_t version) const {
  // Any version other than 0 is unknown to this scheme.
  if (version != 0) return std::nullopt;
  return kLsekParams;
}

}  // namespace xmlapi
