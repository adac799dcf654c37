#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "secret_bytes.h"
#include "vault_status.h"

struct sqlite3;

namespace CORE::internal {

// What a key is for. Every version of a name has the kind its first version was made with.
enum class KeyKind { kKey, kMaster, kContext, kDerived };
const char* KindName(KeyKind kind);

// One version of a key, unwrapped.
struct StoredKey {
  std::string name;  // as first added (names compare without regard to case)
  int32_t version = 0;
  KeyKind kind = KeyKind::kKey;
  SecretBytes bytes;
};

// One item of local storage: bytes sealed by the vault with a version of one of its keys.
struct StoredData {
  std::string key_name;  // the sealing key, as stored
  int32_t key_version = 0;
  std::vector<uint8_t> sealed;
};

// The vault's keys: a table of state.db holding each key version wrapped with AES-256-GCM under
// the master key of DIR/keyvault.key, bound to its name and version so that rows cannot be
// swapped; beside it the table of local storage items, which the vault seals itself. Each call is
// one statement or one short transaction; a second process may use the same file at once.
// Thread-safe.
class KeyStore {
 public:
  struct Options {
    int busy_timeout_ms = 10000;  // how long a call waits for another writer
  };

  // Opens the table in DIR/state.db (creating both when missing) and the master key; the key
  // file is made only while the table holds no key, so that a lost key file is noticed instead
  // of being replaced by one that opens nothing.
  static VaultStatus Open(const std::string& state_dir, const Options& options,
                          std::unique_ptr<KeyStore>* store);
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // The newest version of `name`; kKeyVaultErrNoKey when it has none.
  VaultStatus Latest(std::string_view name, int32_t* version);
  // kKeyVaultErrNoKey unless that version exists.
  VaultStatus Exists(std::string_view name, int32_t version);
  // The key bytes of a version (0: the newest).
  VaultStatus Read(std::string_view name, int32_t version, StoredKey* key);

  // Makes the bytes of a new version of `name` (spelt as stored) numbered `version`.
  using KeyMaker =
      std::function<VaultStatus(std::string_view name, int32_t version, SecretBytes* bytes)>;
  enum class KindRule {
    kKeepExisting,  // a name that exists keeps its kind
    kMustMatch,     // a name of another kind is refused (kKeyVaultErrBadRequest)
  };
  // Adds version `version` of `name`, or the one after the newest when `version` is 0
  // (kKeyVaultErrExists when that version is taken). `added` gets the name as stored, the
  // version and the kind; its bytes are left empty.
  VaultStatus Add(std::string_view name, KeyKind kind, KindRule rule, int32_t version,
                  const KeyMaker& make, StoredKey* added);

  // Local storage, one row per item name (names compare without regard to case). PutData
  // replaces what was kept under `item`; GetData and RemoveData answer kKeyVaultErrNoData when
  // nothing is.
  VaultStatus PutData(std::string_view item, const StoredData& data);
  VaultStatus GetData(std::string_view item, StoredData* data);
  VaultStatus RemoveData(std::string_view item);

 private:
  KeyStore(sqlite3* db, SecretBytes master_key);

  // The helpers below run under mu_.
  VaultStatus ExistsLocked(std::string_view name, int32_t version);
  VaultStatus AddInTransaction(std::string_view name, KeyKind kind, KindRule rule, int32_t version,
                               const KeyMaker& make, StoredKey* added);
  // The stored spelling, kind and newest version of `name`; for a new name, `name`, `kind`
  // and 0.
  VaultStatus ReadNewest(std::string_view name, KeyKind kind, StoredKey* row, int64_t* newest);
  // Wraps row.bytes and adds the row.
  VaultStatus Insert(const StoredKey& row);

  std::mutex mu_;
  sqlite3* const db_;  // used under mu_
  const SecretBytes master_key_;
};

}  // namespace CORE::internal
