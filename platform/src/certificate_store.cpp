// The certificate stores on a table of the state file (or of an in-memory database).
#include <memory>
#include <mutex>

#include "certificate_crypto.h"
#include "platform/cert_store.h"
#include "platform/error.h"
#include "platform/state_db.h"
#include "sqlite_util.h"

namespace platform {

namespace {

// AUTOINCREMENT: an id is never handed out again, so a stale id cannot reach a newer certificate.
constexpr char kCertificateSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS cert_certificates (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  store TEXT NOT NULL COLLATE NOCASE,
  sha1 BLOB NOT NULL,
  der BLOB NOT NULL,
  private_key TEXT NOT NULL,
  friendly_name TEXT NOT NULL,
  UNIQUE (store, sha1));
)sql";

// The column order is the one ReadRow indexes; the last column is only whether a key is stored, so
// listing never reads key text; the trailing space lets WHERE and ORDER BY be appended.
constexpr char kColumns[] =
    "SELECT id, store, der, friendly_name, private_key <> '' FROM cert_certificates ";

StoredCertificate ReadRow(const internal::StatementUse& use) {
  StoredCertificate row;
  row.id = use.Integer(0);
  row.store = use.Text(1);
  // The DER blob is read as a byte view and copied into the row.
  std::string_view der = use.Text(2);
  row.der.assign(der.begin(), der.end());
  row.friendly_name = use.Text(3);
  row.has_private_key = use.Integer(4) != 0;
  return row;
}

// Any step result other than SQLITE_DONE counts as a database error.
uint32_t StepDone(int rc) { return rc == SQLITE_DONE ? kErrorSuccess : kErrorBadDatabase; }

// Each call is one statement or one short transaction under the object's mutex; the busy
// timeout of the connection covers other processes on the same file.
class SqliteCertificateStore : public CertificateStore {
 public:
  // Takes ownership of `db`, whose schema is already made.
  explicit SqliteCertificateStore(sqlite3* db) : db_(db) {
    std::string select = kColumns;
    // The && chain stops at the first failure, so prepared_ is true only when all eight statements
    // are prepared; otherwise every public call returns kErrorBadDatabase. Store names compare
    // without case (COLLATE NOCASE), so "root" finds rows of "Root".
    prepared_ =
        list_store_.Prepare(db_, (select + "WHERE store = ?1 ORDER BY id").c_str()) &&
        list_all_.Prepare(db_, (select + "ORDER BY id").c_str()) &&
        find_by_sha1_.Prepare(db_, (select + "WHERE store = ?1 AND sha1 = ?2").c_str()) &&
        delete_same_.Prepare(db_, "DELETE FROM cert_certificates WHERE store = ?1 AND sha1 = ?2") &&
        insert_.Prepare(db_,
                        "INSERT INTO cert_certificates (store, sha1, der, private_key, "
                        "friendly_name) VALUES (?1, ?2, ?3, ?4, ?5)") &&
        delete_.Prepare(db_, "DELETE FROM cert_certificates WHERE id = ?1") &&
        set_name_.Prepare(db_, "UPDATE cert_certificates SET friendly_name = ?2 WHERE id = ?1") &&
        get_key_.Prepare(db_, "SELECT private_key FROM cert_certificates WHERE id = ?1");
  }
  // The statements finalize after this body; sqlite3_close_v2 waits for them.
  ~SqliteCertificateStore() override { sqlite3_close_v2(db_); }

  uint32_t List(std::string_view store, std::vector<StoredCertificate>* certificates) override {
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    // An empty store name lists the rows of every store; both queries return rows in id order,
    // which is insertion order.
    internal::StatementUse use(store.empty() ? list_all_ : list_store_);
    if (!store.empty()) use.Bind(1, store);
    std::vector<StoredCertificate> rows;
    int rc;
    while ((rc = use.Step()) == SQLITE_ROW) rows.push_back(ReadRow(use));
    if (rc != SQLITE_DONE) return kErrorBadDatabase;
    *certificates = std::move(rows);
    return kErrorSuccess;
  }

  uint32_t Add(std::string_view store, const std::vector<uint8_t>& der,
               const std::string& private_key_pem, const std::string& friendly_name,
               StoredCertificate* added) override {
    // Validation and key parsing happen before taking the lock; ReadCertificateFacts supplies the
    // thumbprint that keys the row.
    if (store.empty()) return kErrorInvalidParameter;
    CertificateFacts facts;
    if (uint32_t error = ReadCertificateFacts(der, &facts)) return error;
    std::string key;
    if (!private_key_pem.empty()) {
      // A key must match the certificate and is stored normalized to PKCS#8; an empty pem is
      // stored as "", which means no key.
      if (uint32_t error = internal::NormalizePrivateKey(der, private_key_pem, &key)) return error;
    }
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    int64_t id = 0;
    // Adding an identical certificate to the same store replaces the row, and with AUTOINCREMENT
    // the new row gets a new id, so the old id stops working.
    if (uint32_t error = Replace(store, facts.sha1, der, key, friendly_name, &id)) return error;
    if (added != nullptr) {
      *added = StoredCertificate{id, std::string(store), der, friendly_name, !key.empty()};
    }
    return kErrorSuccess;
  }

  uint32_t Delete(int64_t id) override {
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    internal::StatementUse use(delete_);
    use.Bind(1, id);
    if (uint32_t error = StepDone(use.Step())) return error;
    // sqlite3_changes counts the rows of the last statement on this connection; mu_ keeps any
    // other statement from running in between, so 0 means no such id.
    return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorFileNotFound;
  }

  uint32_t SetFriendlyName(int64_t id, std::string_view friendly_name) override {
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    internal::StatementUse use(set_name_);
    use.Bind(1, id);
    use.Bind(2, friendly_name);
    if (uint32_t error = StepDone(use.Step())) return error;
    // An update to the same name still counts as a changed row, so only a missing id gives
    // kErrorFileNotFound.
    return sqlite3_changes(db_) > 0 ? kErrorSuccess : kErrorFileNotFound;
  }

  uint32_t GetPrivateKey(int64_t id, std::string* private_key_pem) override {
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    internal::StatementUse use(get_key_);
    use.Bind(1, id);
    int rc = use.Step();
    if (rc == SQLITE_DONE) return kErrorFileNotFound;
    if (rc != SQLITE_ROW) return kErrorBadDatabase;
    // Certificates stored without a key hold "", reported the same as a missing id.
    if (use.Text(0).empty()) return kErrorFileNotFound;
    *private_key_pem = use.Text(0);
    return kErrorSuccess;
  }

  uint32_t FindByThumbprint(std::string_view store, const std::vector<uint8_t>& sha1,
                            StoredCertificate* certificate) override {
    std::lock_guard lock(mu_);
    if (!prepared_) return kErrorBadDatabase;
    internal::StatementUse use(find_by_sha1_);
    // The UNIQUE (store, sha1) constraint means at most one row matches.
    use.Bind(1, store);
    use.BindBlob(2, sha1.data(), sha1.size());
    int rc = use.Step();
    if (rc == SQLITE_DONE) return kErrorFileNotFound;
    if (rc != SQLITE_ROW) return kErrorBadDatabase;
    *certificate = ReadRow(use);
    return kErrorSuccess;
  }

 private:
  // Under mu_: removes an identical certificate of the store and inserts the new one, in one
  // transaction.
  uint32_t Replace(std::string_view store, const std::vector<uint8_t>& sha1,
                   const std::vector<uint8_t>& der, const std::string& key,
                   const std::string& friendly_name, int64_t* id) {
    std::string message;
    // BEGIN IMMEDIATE takes the write lock up front, so no other writer can insert between the
    // delete and the insert.
    if (!internal::ExecSql(db_, "BEGIN IMMEDIATE", &message)) return kErrorBadDatabase;
    uint32_t error = DeleteSame(store, sha1);
    if (error == kErrorSuccess) error = Insert(store, sha1, der, key, friendly_name);
    if (error == kErrorSuccess && !internal::ExecSql(db_, "COMMIT", &message)) {
      error = kErrorBadDatabase;
    }
    // On any failure the rollback restores the old row, so a failed insert never loses the
    // certificate it was replacing.
    if (error != kErrorSuccess) {
      internal::ExecSql(db_, "ROLLBACK", &message);
      return error;
    }
    *id = sqlite3_last_insert_rowid(db_);
    return kErrorSuccess;
  }

  uint32_t DeleteSame(std::string_view store, const std::vector<uint8_t>& sha1) {
    internal::StatementUse use(delete_same_);
    use.Bind(1, store);
    use.BindBlob(2, sha1.data(), sha1.size());
    return StepDone(use.Step());
  }

  uint32_t Insert(std::string_view store, const std::vector<uint8_t>& sha1,
                  const std::vector<uint8_t>& der, const std::string& key,
                  const std::string& friendly_name) {
    internal::StatementUse use(insert_);
    use.Bind(1, store);
    use.BindBlob(2, sha1.data(), sha1.size());
    use.BindBlob(3, der.data(), der.size());
    use.Bind(4, std::string_view(key));
    use.Bind(5, std::string_view(friendly_name));
    return StepDone(use.Step());
  }

  std::mutex mu_;
  sqlite3* db_;
  internal::Statement list_store_, list_all_, find_by_sha1_, delete_same_, insert_, delete_,
      set_name_, get_key_;
  bool prepared_ = false;
};

std::mutex g_service_mu;
std::shared_ptr<CertificateStore> g_service;  // guarded by g_service_mu

}  // namespace

uint32_t OpenCertificateStore(StateDb& db, std::shared_ptr<CertificateStore>* store,
                              std::string* message) {
  // The schema is made inside a transaction through the state database's own connection before the
  // store gets a connection of its own.
  std::string sql = std::string("BEGIN IMMEDIATE;") + kCertificateSchema + "COMMIT;";
  if (uint32_t error = db.Exec(sql, message)) return error;
  sqlite3* connection = db.NewConnection();
  if (!connection) {
    *message = db.path() + ": cannot open a connection for the certificate tables";
    return kErrorBadDatabase;
  }
  *store = std::make_shared<SqliteCertificateStore>(connection);
  return kErrorSuccess;
}

std::shared_ptr<CertificateStore> NewMemoryCertificateStore() {
  sqlite3* db = nullptr;
  std::string ignored;
  // Each call gives a separate, empty database private to its connection.
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      !internal::ExecSql(db, kCertificateSchema, &ignored)) {
    // sqlite3_open can hand back a handle even when it fails, so it is closed here; closing
    // nullptr is harmless.
    sqlite3_close_v2(db);
    return nullptr;
  }
  return std::make_shared<SqliteCertificateStore>(db);
}

CertificateStore& CertificateStoreService() {
  std::lock_guard lock(g_service_mu);
  // Without SetCertificateStore the service is an in-memory store whose contents end with the
  // process.
  if (!g_service) g_service = NewMemoryCertificateStore();
  return *g_service;
}

void SetCertificateStore(std::shared_ptr<CertificateStore> store) {
  std::lock_guard lock(g_service_mu);
  g_service = std::move(store);
}

}  // namespace platform
