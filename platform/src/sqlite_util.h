#pragma once

// Small helpers over SQLite's C API for the stand-ins that keep tables in state.db.

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace platform::internal {

// How long a connection waits for another connection's (or process's) write lock.
constexpr int kBusyTimeoutMs = 10000;

// Opens `path` (creating it) as a connection with the busy timeout, WAL and synchronous=FULL set;
// nullptr with `*message` on failure.
sqlite3* OpenConnection(const std::string& path, std::string* message);
// The same, running `check` on the connection before the first write (the pragmas); when it
// fails the connection is closed and nullptr returned.
sqlite3* OpenConnection(const std::string& path,
                        bool (*check)(sqlite3*, const std::string&, std::string*),
                        std::string* message);

// Runs statements without results; false with `*message` on failure.
bool ExecSql(sqlite3* db, const char* sql, std::string* message);

// A prepared statement owned for the life of a connection.
class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  bool Prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) == SQLITE_OK;
  }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a statement and clears its bindings when a call is done with it.
class StatementUse {
 public:
  explicit StatementUse(const Statement& statement) : stmt_(statement.get()) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  // The text is not copied: it must outlive the step.
  void Bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  }
  void BindBlob(int index, const void* data, size_t size) {
    sqlite3_bind_blob(stmt_, index, size ? data : "", static_cast<int>(size), SQLITE_STATIC);
  }
  void Bind(int index, int64_t number) { sqlite3_bind_int64(stmt_, index, number); }
  int Step() { return sqlite3_step(stmt_); }
  std::string_view Text(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string_view(static_cast<const char*>(data), size) : std::string_view();
  }
  int64_t Integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace platform::internal
