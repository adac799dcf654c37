#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/registry.h"

struct sqlite3;

namespace platform {

// The state file `DIR/state.db`: one SQLite database in WAL mode shared by the registry and the
// other stand-ins that keep tables (accounts, certificates, bindings). Writes are committed in
// short transactions and are durable once the call returns; several threads and a second process
// (tellbusctl) may use the same file at the same time.
class StateDb {
 public:
  // Opens DIR/state.db, creating the folder and the file when missing. A file that is not a
  // SQLite database is refused (error 1009 with `message` saying why) and left untouched.
  static uint32_t Open(const std::string& dir, std::shared_ptr<StateDb>* out, std::string* message);

  virtual ~StateDb() = default;

  // The path of the database file.
  virtual const std::string& path() const = 0;

  // The registry kept in this file.
  virtual std::shared_ptr<RegistryStore> registry() = 0;

  // Runs `sql` (schema statements) once; for stand-ins that add their own tables.
  virtual uint32_t Exec(const std::string& sql, std::string* message) = 0;

  // A new connection to the same file for a stand-in that keeps its own prepared statements.
  // The caller owns the handle and closes it with sqlite3_close_v2. Busy timeout and WAL are set.
  virtual sqlite3* NewConnection() = 0;
};

}  // namespace platform
