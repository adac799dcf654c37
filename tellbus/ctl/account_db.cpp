/*
 * Shared helpers for tellbusctl commands: opening the account database on the state directory,
 * splitting "DOMAIN\name", and the two reporting functions that turn a failure into an exit code.
 * OpenAccountDb reports its own errors on `context.err`, so callers only need to return
 * kExitFailure.
 */
#include "account_db.h"

#include <ostream>

#include "platform/error.h"
#include "platform/registry.h"
#include "platform/state_db.h"

namespace tellbusctl {

std::shared_ptr<platform::Accounts> OpenAccountDb(const Context& context) {
  std::shared_ptr<platform::StateDb> db;
  std::string message;
  if (platform::StateDb::Open(context.state_dir, &db, &message) != platform::kErrorSuccess) {
    context.err << "tellbusctl: " << message << "\n";
    return nullptr;
  }
  // Must precede OpenAccounts, which relies on this process's registry being the state file's.
  platform::SetRegistry(db->registry());
  std::shared_ptr<platform::Accounts> accounts;
  if (platform::OpenAccounts(*db, &accounts, &message) != platform::kErrorSuccess) {
    context.err << "tellbusctl: " << message << "\n";
    return nullptr;
  }
  return accounts;
}

QualifiedName SplitQualifiedName(std::string_view text) {
  size_t slash = text.find('\\');
  // Splits at the first backslash only, so "A\B\C" gives domain "A" and name "B\C".
  if (slash == std::string_view::npos) return {"", std::string(text)};
  return {std::string(text.substr(0, slash)), std::string(text.substr(slash + 1))};
}

int ReportFailure(const Context& context, const std::string& what, uint32_t code) {
  context.err << "tellbusctl: " << what << ": " << platform::FormatError(code) << "\n";
  return kExitFailure;
}

int ReportUsage(const Context& context, const std::string& message, std::string_view usage) {
  context.err << "tellbusctl: " << message << "\nusage:\n" << usage;
  return kExitUsage;
}

}  // namespace tellbusctl
