// The TLS binding table on the state file (or an in-memory database).
#include <memory>
#include <mutex>

#include "platform/cert_store.h"
#include "platform/error.h"
#include "platform/state_db.h"
#include "sqlite_util.h"

namespace platform {

namespace {

// Schema for the binding table; the primary key on (address, port) allows at most one binding per
// endpoint, and Set relies on that to report a duplicate.
constexpr char kBindingSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS cert_tls_bindings (
  address TEXT NOT NULL,
  port INTEGER NOT NULL,
  certificate_hash BLOB NOT NULL,
  application_id TEXT NOT NULL,
  flags INTEGER NOT NULL,
  PRIMARY KEY (address, port));
)sql";

// One statement per call under the object's mutex; the primary key makes Set's "already
// exists" answer atomic across processes.
class SqliteTlsBindings : public TlsBindings {
 public:
  // Takes ownership of `db`, whose schema is already made.
  explicit SqliteTlsBindings(sqlite3* db) : db_(db) {
    // Prepares the three statements in order and stops at the first failure, so prepared_ is true
    // only if all three compiled; every method checks it under the mutex and returns
    // kErrorBadDatabase otherwise.
    prepared_ =
        get_.Prepare(db_,
                     "SELECT certificate_hash, application_id, flags FROM cert_tls_bindings "
                     "WHERE address = ?1 AND port = ?2") &&
        insert_.Prepare(db_,
                        "INSERT OR IGNORE INTO cert_tls_bindings (address, port, "
                        "certificate_hash, application_id, flags) VALUES (?1, ?2, ?3, ?4, ?5)") &&
        delete_.Prepare(db_, "DELETE FROM cert_tls_bindings WHERE address = ?1 AND port = ?2");
  }
  // The statements finalize after this body; sqlite3_close_v2 waits for them.
  ~SqliteTlsBindings() override { sqlite3_close_v2(db_); }

  // Looks up the row for (address, port) and fills every field of `*binding`; address and port are
  // copied from the arguments rather than read back from the row.
  uint32_t Get(std::string_view address, uint16_t port, TlsBinding* binding) override {
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    internal::StatementUse use(get_);
    use.Bind(1, address);
    use.Bind(2, int64_t{port});
    int rc = use.Step();
    // No row for this endpoint means the binding does not exist, which is reported as
    // kErrorFileNotFound; `*binding` is left untouched.
    if (rc == SQLITE_DONE) return kErrorFileNotFound;
    if (rc != SQLITE_ROW) return kErrorBadDatabase;
    std::string_view hash = use.Text(0);
    binding->address = address;
    binding->port = port;
    binding->certificate_hash.assign(hash.begin(), hash.end());
    binding->application_id = use.Text(1);
    binding->flags = static_cast<uint32_t>(use.Integer(2));
    return kErrorSuccess;
  }

  // The parameters are checked before the lock is taken, so an empty address or hash is rejected
  // without touching the database.
  uint32_t Set(const TlsBinding& binding) override {
    if (binding.address.empty() || binding.certificate_hash.empty()) {
      return kErrorInvalidParameter;
    }
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    internal::StatementUse use(insert_);
    use.Bind(1, std::string_view(binding.address));
    use.Bind(2, int64_t{binding.port});
    use.BindBlob(3, binding.certificate_hash.data(), binding.certificate_hash.size());
    use.Bind(4, std::string_view(binding.application_id));
    use.Bind(5, int64_t{binding.flags});
    if (use.Step() != SQLITE_DONE) return kErrorBadDatabase;
    // INSERT OR IGNORE finishes with SQLITE_DONE even when the key is taken; then no row changes,
    // so zero changes means another binding already holds this address and port.
    return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorAlreadyExists;
  }

  uint32_t Delete(std::string_view address, uint16_t port) override {
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    internal::StatementUse use(delete_);
    use.Bind(1, address);
    use.Bind(2, int64_t{port});
    if (use.Step() != SQLITE_DONE) return kErrorBadDatabase;
    // Zero changed rows means no binding matched, reported like a missed Get.
    return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorFileNotFound;
  }

 private:
  std::mutex mu_;
  sqlite3* db_;
  internal::Statement get_, insert_, delete_;
  // Set only by the constructor, so a failed prepare makes the object permanently answer
  // kErrorBadDatabase.
  bool prepared_ = false;
};

// Process-wide binding table returned by TlsBindingService and replaced by SetTlsBindings.
std::mutex g_service_mu;
std::shared_ptr<TlsBindings> g_service;  // guarded by g_service_mu

}  // namespace

// Creates the table on the state database, then opens a separate connection that the new
// SqliteTlsBindings owns and closes.
uint32_t OpenTlsBindings(StateDb& db, std::shared_ptr<TlsBindings>* bindings,
                         std::string* message) {
  // BEGIN IMMEDIATE takes the write lock before the schema runs, so concurrent openers serialize
  // on creating the table.
  std::string sql = std::string("BEGIN IMMEDIATE;") + kBindingSchema + "COMMIT;";
  if (uint32_t error = db.Exec(sql, message)) return error;
  sqlite3* connection = db.NewConnection();
  if (!connection) {
    *message = db.path() + ": cannot open a connection for the binding table";
    return kErrorBadDatabase;
  }
  *bindings = std::make_shared<SqliteTlsBindings>(connection);
  return kErrorSuccess;
}

// A private in-memory database with the schema applied; nullptr if opening or creating the schema
// fails, after closing whatever was opened.
std::shared_ptr<TlsBindings> NewMemoryTlsBindings() {
  sqlite3* db = nullptr;
  std::string ignored;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      !internal::ExecSql(db, kBindingSchema, &ignored)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return std::make_shared<SqliteTlsBindings>(db);
}

TlsBindings& TlsBindingService() {
  std::lock_guard lock(g_service_mu);
  // With no table set, the first caller gets a fresh in-memory table, so bindings then last only
  // for this process.
  if (!g_service) g_service = NewMemoryTlsBindings();
  return *g_service;
}

// Replaces the process-wide table under the same mutex that TlsBindingService uses.
void SetTlsBindings(std::shared_ptr<TlsBindings> bindings) {
  std::lock_guard lock(g_service_mu);
  g_service = std::move(bindings);
}

}  // namespace platform
