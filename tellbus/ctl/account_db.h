#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "command_group.h"
#include "platform/accounts.h"

namespace tellbusctl {

// The account database of the state directory, with this process's registry set to the state
// file's (the computer name that tells the machine's own accounts from other domains lives
// there); nullptr after reporting the failure on `context.err`.
std::shared_ptr<platform::Accounts> OpenAccountDb(const Context& context);

// "DOMAIN\name" taken apart; a name without "\" has an empty domain (the machine).
struct QualifiedName {
  std::string domain;
  std::string name;
};
QualifiedName SplitQualifiedName(std::string_view text);

// Reports a failed call on `context.err` with the error's text; returns the exit code 1.
int ReportFailure(const Context& context, const std::string& what, uint32_t code);
// Reports a usage error followed by `usage`; returns the exit code 2.
int ReportUsage(const Context& context, const std::string& message, std::string_view usage);

}  // namespace tellbusctl
