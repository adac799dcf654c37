/*
 * Keeps a registry of keys and typed values in two SQLite tables, through one connection that the
 * store owns and closes. Every public method takes mu_, turns the caller's path into its canonical
 * form and then its ASCII-lower-case folded form in scratch members, and runs cached prepared
 * statements through StatementUse, which resets them when it goes out of scope. CreateKey,
 * SetValue, DeleteKey and Apply write inside InTransaction, so a failure leaves nothing half made.
 * Reads and the lone DeleteValue run in autocommit. Apply validates every change before locking
 * and then applies all of them in one transaction.
 */
#include "sqlite_registry.h"

#include <mutex>

#include "platform/error.h"
#include "registry_internal.h"
#include "sqlite_util.h"

namespace platform::internal {

// Keys are rows named by their canonical path in ASCII lower case, so that one primary-key look-up
// finds a key or value and a key's subtree is the range [path + "\", path + "]") ("]" follows "\"
// in byte order; "a\bc" is not in the range of "a\b"). Root keys are implicit: they have no row.
// Values keep their data by type: text bytes, an integer, the binary bytes, or for a multi-string
// each element followed by a NUL.
const char kRegistrySchema[] = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
  path   TEXT PRIMARY KEY,  -- canonical path, ASCII lower case
  parent TEXT NOT NULL,     -- path of the parent key
  name   TEXT NOT NULL      -- the last component as first written
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS reg_keys_by_parent ON reg_keys(parent, path);
CREATE TABLE IF NOT EXISTS reg_values(
  key    TEXT NOT NULL,     -- reg_keys.path (or a root's path)
  folded TEXT NOT NULL,     -- value name, ASCII lower case
  name   TEXT NOT NULL,     -- value name as first written
  type   INTEGER NOT NULL,  -- REG_SZ = 1 ...
  data   BLOB NOT NULL,
  PRIMARY KEY(key, folded)
) WITHOUT ROWID;
)sql";

namespace {

// Holds every prepared statement for the store's connection; each is prepared once and reused by
// binding ?1..?N on each call.
struct Statements {
  Statement begin, commit, rollback;
  Statement get_value, list_values, key_exists, list_subkeys;
  Statement insert_key, upsert_value, delete_value, delete_keys, delete_values;

  // Prepares in declaration order and stops at the first failure, so sqlite3_errmsg then carries
  // that statement's error; a missing reg_keys or reg_values table fails here rather than on first
  // use.
  bool Prepare(sqlite3* db) {
    return begin.Prepare(db, "BEGIN IMMEDIATE") && commit.Prepare(db, "COMMIT") &&
           rollback.Prepare(db, "ROLLBACK") &&
           get_value.Prepare(db,
                             "SELECT name, type, data FROM reg_values WHERE key = ?1 AND "
                             "folded = ?2") &&
           list_values.Prepare(
               db, "SELECT name, type, data FROM reg_values WHERE key = ?1 ORDER BY folded") &&
           key_exists.Prepare(db, "SELECT 1 FROM reg_keys WHERE path = ?1") &&
           list_subkeys.Prepare(db, "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY path") &&
           insert_key.Prepare(
               db, "INSERT OR IGNORE INTO reg_keys(path, parent, name) VALUES(?1, ?2, ?3)") &&
           upsert_value.Prepare(db,
                                "INSERT INTO reg_values(key, folded, name, type, data) "
                                "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(key, folded) DO UPDATE "
                                "SET type = excluded.type, data = excluded.data") &&
           delete_value.Prepare(db, "DELETE FROM reg_values WHERE key = ?1 AND folded = ?2") &&
           delete_keys.Prepare(
               db, "DELETE FROM reg_keys WHERE path = ?1 OR (path >= ?2 AND path < ?3)") &&
           delete_values.Prepare(
               db, "DELETE FROM reg_values WHERE key = ?1 OR (key >= ?2 AND key < ?3)");
  }
};

// A canonical path with no backslash, such as "hkcu", is a root; roots have no reg_keys row and
// always count as existing.
bool IsRoot(std::string_view canonical) { return canonical.find('\\') == std::string_view::npos; }

// Every element gets a trailing NUL, so {"a", "b"} becomes "a\0b\0" and an empty list becomes an
// empty string.
std::string EncodeMultiSz(const std::vector<std::string>& strings) {
  std::string out;
  for (const std::string& s : strings) {
    out += s;
    out += '\0';
  }
  return out;
}

// Splits at each NUL; a missing final NUL still yields the last element, so "a\0b\0" and "a\0b"
// both give {"a", "b"}, while "a\0\0" gives {"a", ""}.
void DecodeMultiSz(std::string_view data, std::vector<std::string>* strings) {
  strings->clear();
  while (!data.empty()) {
    size_t end = data.find('\0');
    strings->emplace_back(data.substr(0, end));
    data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
  }
}

// Fills `*out` from a (name, type, data) row, reusing its buffers.
void ReadRow(const StatementUse& row, RegValue* out) {
  out->name.assign(row.Text(0));
  out->type = static_cast<RegType>(row.Integer(1));
  out->text.clear();
  out->number = 0;
  out->strings.clear();
  out->bytes.clear();
  // Column 2 is read as raw bytes whatever SQLite stored, which serves text, multi-string and
  // binary data alike.
  std::string_view data = row.Text(2);
  // A type outside these cases leaves every data field cleared.
  switch (out->type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      out->text.assign(data);
      break;
    case RegType::kDword:
    case RegType::kQword:
      // Integers come back as int64; the cast returns a QWORD above INT64_MAX to its original
      // bits.
      out->number = static_cast<uint64_t>(row.Integer(2));
      break;
    case RegType::kMultiSz:
      DecodeMultiSz(data, &out->strings);
      break;
    case RegType::kBinary:
      out->bytes.assign(data.begin(), data.end());
      break;
  }
}

class SqliteRegistry : public RegistryStore {
 public:
  // Takes ownership of db; the destructor closes it even when Prepare failed.
  explicit SqliteRegistry(sqlite3* db) : db_(db) {}
  ~SqliteRegistry() override {
    // Finalizes the statements first, so sqlite3_close_v2 closes the connection at once instead of
    // keeping it until they are finalized.
    statements_.reset();
    sqlite3_close_v2(db_);
  }

  bool Prepare(std::string* message) {
    statements_ = std::make_unique<Statements>();
    if (statements_->Prepare(db_)) return true;
    *message = std::string("cannot prepare the registry statements: ") + sqlite3_errmsg(db_);
    return false;
  }

  uint32_t CreateKey(std::string_view key) override {
    std::lock_guard lock(mu_);
    // CanonicalKeyPath writes into key_, which EnsureKey then reads inside the transaction; both
    // happen under mu_ so no other call can overwrite it.
    if (!CanonicalKeyPath(key, &key_)) return kErrorInvalidParameter;
    return InTransaction([&]() -> uint32_t { return EnsureKey(key_); });
  }

  bool KeyExists(std::string_view key) override {
    std::lock_guard lock(mu_);
    // A malformed path counts as missing rather than as an error.
    return LoadFoldedKey(key) && KeyExistsLocked();
  }

  uint32_t GetValue(std::string_view key, std::string_view name, RegValue* out) override {
    std::lock_guard lock(mu_);
    if (!LoadFoldedKey(key)) return kErrorInvalidParameter;
    FoldInto(name, &name_);
    StatementUse q(statements_->get_value);
    // folded_ holds the folded key and name_ the folded name; both are bound without copying and
    // stay unchanged until q is reset at the end of the call.
    q.Bind(1, folded_);
    q.Bind(2, name_);
    int rc = q.Step();
    // No row means either the key or the value is missing; both report kErrorFileNotFound.
    if (rc == SQLITE_DONE) return kErrorFileNotFound;
    if (rc != SQLITE_ROW) return kErrorBadDatabase;
    ReadRow(q, out);
    return kErrorSuccess;
  }

  uint32_t SetValue(std::string_view key, std::string_view name, const RegValue& value) override {
    // The type is checked before the lock, since the check touches no shared state.
    if (!IsKnownType(value.type)) return kErrorInvalidParameter;
    std::lock_guard lock(mu_);
    if (!CanonicalKeyPath(key, &key_)) return kErrorInvalidParameter;
    return InTransaction([&]() -> uint32_t { return SetLocked(key_, name, value); });
  }

  uint32_t DeleteValue(std::string_view key, std::string_view name) override {
    std::lock_guard lock(mu_);
    if (!LoadFoldedKey(key)) return kErrorInvalidParameter;
    FoldInto(name, &name_);
    StatementUse q(statements_->delete_value);
    q.Bind(1, folded_);
    q.Bind(2, name_);
    if (q.Step() != SQLITE_DONE) return kErrorBadDatabase;
    // sqlite3_changes counts the rows this statement removed, so 0 means the value or its key was
    // not there.
    return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorFileNotFound;
  }

  uint32_t DeleteKey(std::string_view key) override {
    // Wrapped as a RegChange so ValidateChange checks it the same way as a batch deletion; it
    // leaves the canonical path in key_.
    RegChange change{RegChange::Kind::kDeleteKey, std::string(key), {}};
    std::lock_guard lock(mu_);
    if (uint32_t error = ValidateChange(change, &key_)) return error;
    return InTransaction([&]() -> uint32_t {
      // KeyExistsLocked reads folded_, so it is set from the canonical path first; unlike in a
      // batch, a missing key is an error here.
      folded_ = Fold(key_);
      if (!KeyExistsLocked()) return kErrorFileNotFound;
      return DeleteTree(key_);
    });
  }

  uint32_t ListSubkeys(std::string_view key, std::vector<std::string>* names) override {
    std::lock_guard lock(mu_);
    if (!LoadFoldedKey(key)) return kErrorInvalidParameter;
    if (!KeyExistsLocked()) return kErrorFileNotFound;
    names->clear();
    StatementUse q(statements_->list_subkeys);
    q.Bind(1, folded_);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) names->emplace_back(q.Text(0));
    return rc == SQLITE_DONE ? kErrorSuccess : kErrorBadDatabase;
  }

  uint32_t ListValues(std::string_view key, std::vector<RegValue>* values) override {
    std::lock_guard lock(mu_);
    if (!LoadFoldedKey(key)) return kErrorInvalidParameter;
    if (!KeyExistsLocked()) return kErrorFileNotFound;
    values->clear();
    StatementUse q(statements_->list_values);
    q.Bind(1, folded_);
    int rc;
    while ((rc = q.Step()) == SQLITE_ROW) ReadRow(q, &values->emplace_back());
    return rc == SQLITE_DONE ? kErrorSuccess : kErrorBadDatabase;
  }

  // Every change is checked first; then all are made in one transaction. Deleting a key or value
  // that is not there is no error inside a batch.
  uint32_t Apply(const std::vector<RegChange>& changes) override {
    // Validation fills a local vector rather than key_, so it can run before the lock is taken; an
    // invalid change returns before anything is written.
    std::vector<std::string> keys(changes.size());
    for (size_t i = 0; i < changes.size(); ++i) {
      if (uint32_t error = ValidateChange(changes[i], &keys[i])) return error;
    }
    std::lock_guard lock(mu_);
    // An error from any change rolls back those already made; an empty list commits an empty
    // transaction.
    return InTransaction([&]() -> uint32_t {
      for (size_t i = 0; i < changes.size(); ++i) {
        if (uint32_t error = ApplyOne(changes[i], keys[i])) return error;
      }
      return kErrorSuccess;
    });
  }

 private:
  uint32_t ApplyOne(const RegChange& change, const std::string& key) {
    switch (change.kind) {
      case RegChange::Kind::kCreateKey:
        return EnsureKey(key);
      case RegChange::Kind::kDeleteKey:
        return DeleteTree(key);
      case RegChange::Kind::kSetValue:
        return SetLocked(key, change.value.name, change.value);
      case RegChange::Kind::kDeleteValue: {
        // Local copies keep the bound text alive until Step returns and leave the scratch members
        // alone.
        std::string folded_key = Fold(key);
        std::string folded_name = Fold(change.value.name);
        StatementUse q(statements_->delete_value);
        q.Bind(1, folded_key);
        q.Bind(2, folded_name);
        return q.Step() == SQLITE_DONE ? kErrorSuccess : kErrorBadDatabase;
      }
    }
    // Reached only for a kind outside the listed enumerators.
    return kErrorInvalidParameter;
  }

  // Runs `body` between BEGIN IMMEDIATE and COMMIT; rolls back when it fails.
  template <typename Body>
  uint32_t InTransaction(Body&& body) {
    {
      // BEGIN IMMEDIATE takes the write lock up front, waiting up to the busy timeout, so the body
      // never has to upgrade a read lock midway; the block resets the statement before the body
      // runs.
      StatementUse begin(statements_->begin);
      if (begin.Step() != SQLITE_DONE) return kErrorBadDatabase;
    }
    uint32_t error = body();
    if (error == kErrorSuccess) {
      StatementUse commit(statements_->commit);
      if (commit.Step() == SQLITE_DONE) return kErrorSuccess;
      error = kErrorBadDatabase;
    }
    // A failed body or COMMIT may leave the transaction open; rollback runs only while one is, and
    // its result is ignored because error already reports the failure.
    if (!sqlite3_get_autocommit(db_)) {
      StatementUse rollback(statements_->rollback);
      rollback.Step();
    }
    return error;
  }

  // Canonical, folded path of `key` into folded_; false for a malformed path.
  bool LoadFoldedKey(std::string_view key) {
    // The canonical path goes into folded_ and is lower-cased there, so no second buffer is
    // needed.
    if (!CanonicalKeyPath(key, &folded_)) return false;
    FoldInPlace(&folded_);
    return true;
  }

  bool KeyExistsLocked() {
    // Roots are answered without a query because they have no row.
    if (IsRoot(folded_)) return true;
    StatementUse q(statements_->key_exists);
    q.Bind(1, folded_);
    return q.Step() == SQLITE_ROW;
  }

  // Inserts the rows of canonical key `key` and its missing parents.
  uint32_t EnsureKey(const std::string& key) {
    // Positions found in key are applied to folded, which relies on folding keeping every byte at
    // its place, as ASCII lower-casing does.
    std::string folded = Fold(key);
    size_t slash = key.find('\\');
    // Starting at the first backslash skips the root. For "HKCU\Software\Foo" the loop inserts
    // ("hkcu\software", "hkcu", "Software") then ("hkcu\software\foo", "hkcu\software", "Foo"); on
    // the last step next is npos, so path and name run to the end.
    while (slash != std::string::npos) {
      size_t next = key.find('\\', slash + 1);
      std::string_view path = std::string_view(folded).substr(0, next);
      std::string_view parent = std::string_view(folded).substr(0, slash);
      std::string_view name = std::string_view(key).substr(slash + 1, next - slash - 1);
      // INSERT OR IGNORE leaves an existing row in place, so a key keeps the name it was first
      // created with.
      StatementUse q(statements_->insert_key);
      q.Bind(1, path);
      q.Bind(2, parent);
      q.Bind(3, name);
      if (q.Step() != SQLITE_DONE) return kErrorBadDatabase;
      slash = next;
    }
    return kErrorSuccess;
  }

  uint32_t SetLocked(const std::string& key, std::string_view name, const RegValue& value) {
    // Setting a value creates its key and any missing parents first.
    if (uint32_t error = EnsureKey(key)) return error;
    std::string folded_key = Fold(key);
    std::string folded_name = Fold(name);
    StatementUse q(statements_->upsert_value);
    q.Bind(1, folded_key);
    q.Bind(2, folded_name);
    q.Bind(3, name);
    q.Bind(4, static_cast<int64_t>(value.type));
    // Declared outside the switch so the encoded bytes outlive Step, since BindBlob does not copy
    // them.
    std::string multi;
    switch (value.type) {
      case RegType::kSz:
      case RegType::kExpandSz:
        // BindBlob binds a zero-length blob, not NULL, for empty data, as the NOT NULL data column
        // needs.
        q.BindBlob(5, value.text.data(), value.text.size());
        break;
      case RegType::kDword:
        // Only the low 32 bits are kept: a number of 0x100000005 is stored as 5.
        q.Bind(5, static_cast<int64_t>(static_cast<uint32_t>(value.number)));
        break;
      case RegType::kQword:
        q.Bind(5, static_cast<int64_t>(value.number));
        break;
      case RegType::kMultiSz:
        multi = EncodeMultiSz(value.strings);
        q.BindBlob(5, multi.data(), multi.size());
        break;
      case RegType::kBinary:
        q.BindBlob(5, value.bytes.data(), value.bytes.size());
        break;
    }
    return q.Step() == SQLITE_DONE ? kErrorSuccess : kErrorBadDatabase;
  }

  // Deletes the canonical, non-root key `key` with its subtree; a missing key is no error.
  uint32_t DeleteTree(const std::string& key) {
    std::string folded = Fold(key);
    std::string low = folded + '\\';
    std::string high = folded + ']';
    // Each statement takes the key itself by equality and its descendants by the [low, high)
    // range; both run inside the caller's transaction.
    for (const Statement* statement : {&statements_->delete_values, &statements_->delete_keys}) {
      StatementUse q(*statement);
      q.Bind(1, folded);
      q.Bind(2, low);
      q.Bind(3, high);
      if (q.Step() != SQLITE_DONE) return kErrorBadDatabase;
    }
    return kErrorSuccess;
  }

  std::mutex mu_;
  sqlite3* db_;                             // used under mu_
  std::unique_ptr<Statements> statements_;  // used under mu_
  // Reused across calls to avoid allocation; statements bind them without copying, so they must
  // not change between Bind and the end of that StatementUse.
  std::string key_, folded_, name_;         // scratch buffers, guarded by mu_
};

}  // namespace

std::shared_ptr<RegistryStore> NewSqliteRegistry(sqlite3* db, std::string* message) {
  // If Prepare fails, returning nullptr drops the only reference and the destructor still closes
  // db.
  auto store = std::make_shared<SqliteRegistry>(db);
  if (!store->Prepare(message)) return nullptr;
  return store;
}

}  // namespace platform::internal
