#pragma once

#include <memory>
#include <string>

#include "platform/registry.h"

struct sqlite3;

namespace platform::internal {

// The registry tables of state.db (prefix reg_); run once per file, inside a transaction.
extern const char kRegistrySchema[];

// A RegistryStore over its own connection `db` (taken over; closed with the store). Nullptr
// with `*message` when the statements cannot be prepared (missing schema).
std::shared_ptr<RegistryStore> NewSqliteRegistry(sqlite3* db, std::string* message);

}  // namespace platform::internal
