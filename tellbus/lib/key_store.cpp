/*
 * Keeps the vault's keys and its sealed data items in two tables of the state database. Open
 * creates the schema, opens a connection with a busy timeout and loads the master key;
 * LoadMasterKey may create that key only while the key table is empty. Each key version's bytes
 * are sealed with AES-GCM under the master key, with the folded "name#version" as associated data,
 * so Read refuses a row whose bytes were moved to another name or version. Every public method
 * holds mu_ for one statement; Add instead runs a BEGIN IMMEDIATE transaction that reads the
 * newest version, makes the bytes and inserts the row.
 */
#include "key_store.h"

#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <optional>

#include "key_name.h"
#include "master_key_file.h"
#include "platform/error.h"
#include "platform/state_db.h"
#include "vault_crypto.h"

namespace CORE::internal {
namespace {

// BEGIN IMMEDIATE makes two processes that create the tables at once take turns. NOCASE makes name
// and item lookups and the primary keys ignore ASCII case. The CHECKs keep version 0 out, because
// 0 means "the newest" to callers.
constexpr char kSchema[] = R"sql(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS keyvault_keys (
  name TEXT NOT NULL COLLATE NOCASE,
  version INTEGER NOT NULL CHECK (version > 0),
  kind TEXT NOT NULL,
  wrapped BLOB NOT NULL,
  PRIMARY KEY (name, version));
CREATE TABLE IF NOT EXISTS keyvault_data (
  item TEXT PRIMARY KEY COLLATE NOCASE,
  key_name TEXT NOT NULL,
  key_version INTEGER NOT NULL CHECK (key_version > 0),
  sealed BLOB NOT NULL);
COMMIT;
)sql";

constexpr KeyKind kKinds[] = {KeyKind::kKey, KeyKind::kMaster, KeyKind::kContext,
                              KeyKind::kDerived};

// Text that names no kind gives nullopt; Read treats that row as unusable.
std::optional<KeyKind> KindFromName(std::string_view text) {
  for (KeyKind kind : kKinds) {
    if (text == KindName(kind)) return kind;
  }
  return std::nullopt;
}

// A busy or locked file is worth another try; anything else is a damaged or unusable store.
VaultStatus SqlError(sqlite3* db, int rc, std::string_view what) {
  std::string text = std::string(what) + ": " + sqlite3_errmsg(db);
  // Extended result codes keep the primary code in the low byte, so for example
  // SQLITE_BUSY_SNAPSHOT masks to SQLITE_BUSY and is reported as busy.
  const int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
    return VaultError(kKeyVaultErrBusy, "key store busy: " + text);
  }
  return VaultError(kKeyVaultErrStore, "key store: " + text);
}

// One prepared statement, finalized when done.
class Query {
 public:
  // A prepare failure is kept in rc_, and Step returns it, so callers handle it like any failed
  // step.
  Query(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  ~Query() { sqlite3_finalize(stmt_); }

  // The text and blob are not copied: they must outlive the steps.
  void Bind(int index, std::string_view text) {
    // SQLITE_STATIC means SQLite keeps only the pointer.
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void Bind(int index, int64_t number) { sqlite3_bind_int64(stmt_, index, number); }
  void BindBlob(int index, const std::vector<uint8_t>& blob) {
    sqlite3_bind_blob(stmt_, index, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  }

  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }

  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string_view Text(int column) const {
    // The blob accessor is used for text columns too, so the bytes come back raw with their exact
    // length. A NULL gives an empty view. The view is valid only until the next step or until the
    // Query is destroyed.
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_;
};

// What a wrapped key is bound to: its name (in one spelling) and version.
std::string Binding(std::string_view name, int64_t version) {
  // The name is folded so the binding does not depend on its spelling: "MyKey" version 3 and
  // "mykey" version 3 both bind to "mykey#3".
  return VersionedName(FoldedName(name), static_cast<int32_t>(version));
}

Bytes AsBytes(const std::string& text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

VaultStatus NoKey(std::string_view name, int32_t version) {
  return VaultError(kKeyVaultErrNoKey,
                    "no key " + (version ? VersionedName(name, version) : std::string(name)));
}

VaultStatus NoData(std::string_view item) {
  return VaultError(kKeyVaultErrNoData, "no data kept as " + std::string(item));
}

VaultStatus RunSql(sqlite3* db, const char* sql) {
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? VaultOk() : SqlError(db, rc, sql);
}

VaultStatus HasKeys(sqlite3* db, bool* has_keys) {
  // EXISTS always yields exactly one row, 0 or 1.
  Query query(db, "SELECT EXISTS (SELECT 1 FROM keyvault_keys)");
  int rc = query.Step();
  if (rc != SQLITE_ROW) return SqlError(db, rc, "reading the key table");
  *has_keys = query.Integer(0) != 0;
  return VaultOk();
}

VaultStatus OpenConnection(const std::string& state_dir, const KeyStore::Options& options,
                           sqlite3** db) {
  std::shared_ptr<platform::StateDb> state;
  std::string message;
  // The schema runs on every open; the IF NOT EXISTS clauses make that a no-op once the tables are
  // there.
  if (platform::StateDb::Open(state_dir, &state, &message) != platform::kErrorSuccess ||
      state->Exec(kSchema, &message) != platform::kErrorSuccess) {
    return VaultError(kKeyVaultErrStore, "key store: " + message);
  }
  *db = state->NewConnection();
  if (*db == nullptr) {
    return VaultError(kKeyVaultErrStore, "key store: cannot open " + state->path());
  }
  // A statement blocked by another writer, for example in a second process, retries for up to this
  // long before it fails as busy.
  sqlite3_busy_timeout(*db, options.busy_timeout_ms);
  return VaultOk();
}

}  // namespace

const char* KindName(KeyKind kind) {
  switch (kind) {
    case KeyKind::kKey:
      return "key";
    case KeyKind::kMaster:
      return "master";
    case KeyKind::kContext:
      return "context";
    case KeyKind::kDerived:
      return "derived";
  }
  // Reached only for a value outside the enumerators.
  return "key";
}

VaultStatus KeyStore::Open(const std::string& state_dir, const Options& options,
                           std::unique_ptr<KeyStore>* store) {
  sqlite3* db = nullptr;
  VaultStatus status = OpenConnection(state_dir, options, &db);
  bool has_keys = false;
  // has_keys decides whether LoadMasterKey may create a new key file (the `!has_keys` argument).
  if (status.ok()) status = HasKeys(db, &has_keys);
  SecretBytes master_key;
  std::string error;
  const std::string key_path = (std::filesystem::path(state_dir) / kMasterKeyFileName).string();
  if (status.ok() && !LoadMasterKey(key_path, !has_keys, &master_key, &error)) {
    status = VaultError(kKeyVaultErrStore, "key store: " + error);
  }
  if (!status.ok()) {
    // `db` may still be null when the connection failed; sqlite3_close_v2 accepts a null handle.
    sqlite3_close_v2(db);
    return status;
  }
  store->reset(new KeyStore(db, std::move(master_key)));
  return VaultOk();
}

KeyStore::KeyStore(sqlite3* db, SecretBytes master_key)
    : db_(db), master_key_(std::move(master_key)) {}

KeyStore::~KeyStore() { sqlite3_close_v2(db_); }

VaultStatus KeyStore::Latest(std::string_view name, int32_t* version) {
  std::lock_guard lock(mu_);
  // An aggregate always returns one row; max() is NULL when the name has no rows, which becomes
  // kKeyVaultErrNoKey.
  Query query(db_, "SELECT max(version) FROM keyvault_keys WHERE name = ?1");
  query.Bind(1, name);
  int rc = query.Step();
  if (rc != SQLITE_ROW) return SqlError(db_, rc, "reading the key table");
  if (query.IsNull(0)) return NoKey(name, 0);
  *version = static_cast<int32_t>(query.Integer(0));
  return VaultOk();
}

VaultStatus KeyStore::Exists(std::string_view name, int32_t version) {
  std::lock_guard lock(mu_);
  return ExistsLocked(name, version);
}

VaultStatus KeyStore::ExistsLocked(std::string_view name, int32_t version) {
  Query query(db_, "SELECT 1 FROM keyvault_keys WHERE name = ?1 AND version = ?2");
  query.Bind(1, name);
  query.Bind(2, int64_t{version});
  int rc = query.Step();
  if (rc == SQLITE_DONE) return NoKey(name, version);
  if (rc != SQLITE_ROW) return SqlError(db_, rc, "reading the key table");
  return VaultOk();
}

VaultStatus KeyStore::Read(std::string_view name, int32_t version, StoredKey* key) {
  std::lock_guard lock(mu_);
  // Version 0 picks the newest version through ORDER BY version DESC LIMIT 1.
  Query query(db_, version ? "SELECT name, version, kind, wrapped FROM keyvault_keys "
                             "WHERE name = ?1 AND version = ?2"
                           : "SELECT name, version, kind, wrapped FROM keyvault_keys "
                             "WHERE name = ?1 ORDER BY version DESC LIMIT 1");
  query.Bind(1, name);
  if (version) query.Bind(2, int64_t{version});
  int rc = query.Step();
  if (rc == SQLITE_DONE) return NoKey(name, version);
  if (rc != SQLITE_ROW) return SqlError(db_, rc, "reading the key table");
  StoredKey found;
  found.name = query.Text(0);
  found.version = static_cast<int32_t>(query.Integer(1));
  std::optional<KeyKind> kind = KindFromName(query.Text(2));
  std::string_view wrapped = query.Text(3);
  const std::string binding = Binding(found.name, found.version);
  // An unknown kind and a failed unwrap are reported the same way: the row does not open with this
  // master key, or it was altered or moved.
  if (!kind || !GcmOpen(master_key_, AsBytes(binding),
                        Bytes(reinterpret_cast<const uint8_t*>(wrapped.data()), wrapped.size()),
                        &found.bytes)) {
    return VaultError(kKeyVaultErrStore, "key store: " + VersionedName(found.name, found.version) +
                                             " does not open with the master key in " +
                                             kMasterKeyFileName);
  }
  found.kind = *kind;
  *key = std::move(found);
  return VaultOk();
}

VaultStatus KeyStore::Add(std::string_view name, KeyKind kind, KindRule rule, int32_t version,
                          const KeyMaker& make, StoredKey* added) {
  std::lock_guard lock(mu_);
  // IMMEDIATE takes the write lock at once, so no other process can insert between reading the
  // newest version and adding the row.
  if (VaultStatus status = RunSql(db_, "BEGIN IMMEDIATE"); !status.ok()) return status;
  VaultStatus status = AddInTransaction(name, kind, rule, version, make, added);
  if (status.ok()) status = RunSql(db_, "COMMIT");
  // ROLLBACK runs only while a transaction is still open; autocommit is on when none is.
  if (!status.ok() && !sqlite3_get_autocommit(db_)) RunSql(db_, "ROLLBACK");
  return status;
}

VaultStatus KeyStore::AddInTransaction(std::string_view name, KeyKind kind, KindRule rule,
                                       int32_t version, const KeyMaker& make, StoredKey* added) {
  StoredKey row;
  int64_t newest = 0;
  if (VaultStatus status = ReadNewest(name, kind, &row, &newest); !status.ok()) return status;
  // Under kKeepExisting the requested kind is ignored for a name that exists; a new name takes
  // `kind` from ReadNewest, so it always passes.
  if (rule == KindRule::kMustMatch && row.kind != kind) {
    return BadRequest(row.name + " is a " + KindName(row.kind) + " key, not a " + KindName(kind) +
                      " key");
  }
  // Only automatic numbering can run past INT32_MAX; an explicit version is an int32 already.
  if (version == 0 && newest >= std::numeric_limits<int32_t>::max()) {
    return BadRequest(row.name + " has no version number left");
  }
  // Example: with newest 4, version 0 becomes 5, while an asked version 7 is used as is with no
  // existence check because it lies above the newest.
  row.version = version ? version : static_cast<int32_t>(newest + 1);
  // An asked version at or below the newest may fill a gap; ExistsLocked tells a gap apart from a
  // taken number.
  if (version && version <= newest) {
    VaultStatus taken = ExistsLocked(name, version);
    if (taken.ok()) {
      return VaultError(kKeyVaultErrExists, VersionedName(row.name, version) + " exists already");
    }
    if (taken.code != kKeyVaultErrNoKey) return taken;
  }
  if (VaultStatus status = make(row.name, row.version, &row.bytes); !status.ok()) return status;
  if (VaultStatus status = Insert(row); !status.ok()) return status;
  // The key bytes are cleared so the caller's `added` carries no key material.
  row.bytes.clear();
  *added = std::move(row);
  return VaultOk();
}

VaultStatus KeyStore::ReadNewest(std::string_view name, KeyKind kind, StoredKey* row,
                                 int64_t* newest) {
  // SQLite takes the bare columns name and kind from the row that holds max(version), which gives
  // the stored spelling and kind of the newest version.
  Query head(db_, "SELECT name, kind, max(version) FROM keyvault_keys WHERE name = ?1");
  head.Bind(1, name);
  int rc = head.Step();
  if (rc != SQLITE_ROW) return SqlError(db_, rc, "reading the key table");
  const bool exists = !head.IsNull(2);
  row->name = exists ? std::string(head.Text(0)) : std::string(name);
  // Kind text that names no kind falls back to kKey here.
  row->kind = exists ? KindFromName(head.Text(1)).value_or(KeyKind::kKey) : kind;
  *newest = exists ? head.Integer(2) : 0;
  return VaultOk();
}

VaultStatus KeyStore::Insert(const StoredKey& row) {
  std::vector<uint8_t> wrapped;
  // The binding uses row.name as stored, and Read folds the same name, so the two sides always
  // agree.
  if (!GcmSeal(master_key_, AsBytes(Binding(row.name, row.version)), row.bytes, &wrapped)) {
    return VaultError(kKeyVaultErrStore, "key store: cannot wrap a new key");
  }
  Query insert(db_,
               "INSERT INTO keyvault_keys (name, version, kind, wrapped) VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, row.name);
  insert.Bind(2, int64_t{row.version});
  insert.Bind(3, std::string_view(KindName(row.kind)));
  insert.BindBlob(4, wrapped);
  int rc = insert.Step();
  return rc == SQLITE_DONE ? VaultOk() : SqlError(db_, rc, "adding a key");
}

VaultStatus KeyStore::PutData(std::string_view item, const StoredData& data) {
  std::lock_guard lock(mu_);
  // Because item is NOCASE, "Foo" replaces a row kept as "foo".
  Query insert(db_,
               "INSERT OR REPLACE INTO keyvault_data (item, key_name, key_version, sealed) "
               "VALUES (?1, ?2, ?3, ?4)");
  insert.Bind(1, item);
  insert.Bind(2, data.key_name);
  insert.Bind(3, int64_t{data.key_version});
  insert.BindBlob(4, data.sealed);
  int rc = insert.Step();
  return rc == SQLITE_DONE ? VaultOk() : SqlError(db_, rc, "keeping data");
}

VaultStatus KeyStore::GetData(std::string_view item, StoredData* data) {
  std::lock_guard lock(mu_);
  Query query(db_, "SELECT key_name, key_version, sealed FROM keyvault_data WHERE item = ?1");
  query.Bind(1, item);
  int rc = query.Step();
  if (rc == SQLITE_DONE) return NoData(item);
  if (rc != SQLITE_ROW) return SqlError(db_, rc, "reading the data table");
  data->key_name = query.Text(0);
  data->key_version = static_cast<int32_t>(query.Integer(1));
  std::string_view sealed = query.Text(2);
  // Copied because the view dies with the query.
  data->sealed.assign(sealed.begin(), sealed.end());
  return VaultOk();
}

VaultStatus KeyStore::RemoveData(std::string_view item) {
  std::lock_guard lock(mu_);
  Query remove(db_, "DELETE FROM keyvault_data WHERE item = ?1");
  remove.Bind(1, item);
  int rc = remove.Step();
  if (rc != SQLITE_DONE) return SqlError(db_, rc, "removing data");
  // sqlite3_changes counts the rows the DELETE touched; 0 means nothing was kept under that item.
  return sqlite3_changes(db_) > 0 ? VaultOk() : NoData(item);
}

}  // namespace CORE::internal
