// Making account databases, and the one this process uses.
#include <mutex>

#include "accounts_impl.h"
#include "pam_accounts.h"
#include "platform/accounts.h"
#include "platform/error.h"
#include "platform/machine_facts.h"
#include "platform/state_db.h"
#include "sid.h"

namespace platform {

namespace {

std::mutex g_service_mu;
std::shared_ptr<Accounts> g_service;

}  // namespace

// The machine fact AccountsBackend picks where the machine's own users come from; the tables
// are opened either way, as they keep the local groups.
uint32_t OpenAccounts(StateDb& db, std::shared_ptr<Accounts>* accounts, std::string* message) {
  // The backend name ignores case; anything but "local" or "pam" is refused before the database is
  // touched.
  std::string backend = AccountsBackend();
  bool pam = internal::EqualsNoCase(backend, "pam");
  if (!pam && !internal::EqualsNoCase(backend, "local")) {
    *message = "AccountsBackend: unknown accounts backend \"" + backend + "\" (local or pam)";
    return kErrorInvalidParameter;
  }
  // The schema is created inside one IMMEDIATE transaction, so the write lock is held before the
  // first CREATE, even when a second process opens the same file.
  std::string sql = std::string("BEGIN IMMEDIATE;") + internal::kAccountSchema + "COMMIT;";
  if (uint32_t error = db.Exec(sql, message)) return error;
  sqlite3* connection = db.NewConnection();
  if (!connection) {
    *message = db.path() + ": cannot open a connection for the account tables";
    return kErrorBadDatabase;
  }
  // From here AccountsImpl owns the connection. With pam the tables are still kept, wrapped, for
  // the local groups.
  auto tables = std::make_shared<internal::AccountsImpl>(connection);
  if (pam) {
    *accounts = internal::NewPamAccounts(std::move(tables));
  } else {
    *accounts = std::move(tables);
  }
  return kErrorSuccess;
}

std::shared_ptr<Accounts> NewMemoryAccounts() {
  sqlite3* db = nullptr;
  std::string ignored;
  // On a failed open or schema, db is closed; sqlite3_close_v2 on a null handle does nothing.
  if (sqlite3_open(":memory:", &db) != SQLITE_OK ||
      !internal::ExecSql(db, internal::kAccountSchema, &ignored)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return std::make_shared<internal::AccountsImpl>(db);
}

Accounts& AccountsService() {
  std::lock_guard lock(g_service_mu);
  // Without SetAccounts, the first call gets an empty in-memory database that ends with the
  // process.
  if (!g_service) g_service = NewMemoryAccounts();
  return *g_service;
}

void SetAccounts(std::shared_ptr<Accounts> accounts) {
  std::lock_guard lock(g_service_mu);
  g_service = std::move(accounts);
}

}  // namespace platform
