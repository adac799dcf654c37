#include "platform/state_db.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/error.h"
#include "sqlite_registry.h"
#include "sqlite_util.h"

namespace platform {

namespace internal {

// synchronous=FULL: in WAL mode every commit syncs the log, so a write survives a crash of the
// process or of the machine once the call has returned.
sqlite3* OpenConnection(const std::string& path, std::string* message) {
  return OpenConnection(path, nullptr, message);
}

sqlite3* OpenConnection(const std::string& path,
                        bool (*check)(sqlite3*, const std::string&, std::string*),
                        std::string* message) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    *message = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (check && !check(db, path, message)) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  if (!ExecSql(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;", message)) {
    *message = path + ": " + *message;
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

bool ExecSql(sqlite3* db, const char* sql, std::string* message) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  *message = error ? error : sqlite3_errmsg(db);
  sqlite3_free(error);
  return false;
}

}  // namespace internal

namespace {

constexpr char kFileName[] = "state.db";
constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its NUL

// Checks, without opening it, that `path` is missing or a regular file. The state file is never
// opened outside SQLite: closing any descriptor of it drops every POSIX lock this process holds on
// it, among them the shared lock by which this process's open connections tell other processes
// that the write-ahead log is in use. Without that lock a tool's last close folds the log into the
// file and deletes the log and its index while this process still reads and writes them, so that
// neither side sees the other's later changes.
bool IsFileOrMissing(const std::string& path, std::string* message) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return true;
  if (std::filesystem::is_regular_file(path, ec)) return true;
  *message = path + " is not a regular file";
  return false;
}

// Checks, before anything is written, that a non-empty file starts with the SQLite header. The
// header is read through the connection's own handle, which SQLite keeps open while it holds
// locks on the file.
bool HeaderMatches(sqlite3* db, const std::string& path, std::string* message) {
  sqlite3_file* file = nullptr;
  sqlite3_int64 size = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
      file == nullptr || file->pMethods == nullptr ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK) {
    *message = path + ": cannot read the file's header";
    return false;
  }
  if (size == 0) return true;
  char header[sizeof kSqliteMagic] = {};
  int rc = file->pMethods->xRead(file, header, sizeof header, 0);
  if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ) {
    *message = path + ": cannot read the file's header";
    return false;
  }
  if (rc == SQLITE_IOERR_SHORT_READ || std::memcmp(header, kSqliteMagic, sizeof header) != 0) {
    *message = path + " is not a SQLite database (its header does not match); left untouched";
    return false;
  }
  return true;
}

// Reads the header and the schema before anything is written: a file that is not a database, or
// has a SQLite header but a damaged body, is refused here.
bool Usable(sqlite3* db, const std::string& path, std::string* message) {
  if (!HeaderMatches(db, path, message)) return false;
  std::string error;
  if (internal::ExecSql(db, "SELECT count(*) FROM sqlite_schema", &error)) return true;
  *message = path + " is not a usable SQLite database (" + error + "); left untouched";
  return false;
}

class StateDbImpl : public StateDb {
 public:
  StateDbImpl(std::string path, sqlite3* admin) : path_(std::move(path)), admin_(admin) {}
  ~StateDbImpl() override { sqlite3_close_v2(admin_); }

  uint32_t Init(std::string* message) {
    std::string sql = std::string("BEGIN IMMEDIATE;") + internal::kRegistrySchema + "COMMIT;";
    if (Exec(sql, message) != kErrorSuccess) return kErrorBadDatabase;
    sqlite3* db = NewConnection();
    if (!db) {
      *message = path_ + ": cannot open a second connection";
      return kErrorBadDatabase;
    }
    registry_ = internal::NewSqliteRegistry(db, message);
    return registry_ ? kErrorSuccess : kErrorBadDatabase;
  }

  const std::string& path() const override { return path_; }
  std::shared_ptr<RegistryStore> registry() override { return registry_; }

  uint32_t Exec(const std::string& sql, std::string* message) override {
    std::lock_guard lock(mu_);
    if (internal::ExecSql(admin_, sql.c_str(), message)) return kErrorSuccess;
    if (!sqlite3_get_autocommit(admin_)) internal::ExecSql(admin_, "ROLLBACK", message);
    return kErrorBadDatabase;
  }

  sqlite3* NewConnection() override {
    std::string ignored;
    return internal::OpenConnection(path_, &ignored);
  }

 private:
  const std::string path_;
  std::mutex mu_;
  sqlite3* admin_;  // for Exec, used under mu_
  std::shared_ptr<RegistryStore> registry_;
};

// The state file holds private keys, so a state directory made here is the owner's alone.
uint32_t MakeDirectory(const std::string& dir, std::string* message) {
  std::error_code ec;
  bool made = std::filesystem::create_directories(dir, ec);
  if (made) {
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  if (!ec) return kErrorSuccess;
  *message = "cannot create the state directory " + dir + ": " + ec.message();
  return ec == std::errc::permission_denied ? kErrorAccessDenied : kErrorBadPathname;
}

// Creates a missing state file readable and writable by its owner only, before SQLite makes it
// with its wider default; an existing file is left as it is here, and O_EXCL keeps it unopened
// (see IsFileOrMissing for why).
void CreateOwnerOnly(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Narrows the state file and its -wal and -shm files to the owner (files of an older run may be
// wider; SQLite gives new -wal and -shm files the database file's mode).
void RestrictToOwner(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::permissions(
        path + suffix, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
        std::filesystem::perm_options::replace, ec);
  }
}

}  // namespace

uint32_t StateDb::Open(const std::string& dir, std::shared_ptr<StateDb>* out,
                       std::string* message) {
  if (uint32_t error = MakeDirectory(dir, message)) return error;
  std::string path = (std::filesystem::path(dir) / kFileName).string();
  if (!IsFileOrMissing(path, message)) return kErrorBadDatabase;
  CreateOwnerOnly(path);
  sqlite3* admin = internal::OpenConnection(path, Usable, message);
  if (!admin) return kErrorBadDatabase;
  RestrictToOwner(path);
  auto db = std::make_shared<StateDbImpl>(path, admin);
  if (uint32_t error = db->Init(message)) return error;
  *out = std::move(db);
  return kErrorSuccess;
}

}  // namespace platform
