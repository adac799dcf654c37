/*
 * Maps an authenticated principal to a local account name, and that name to the user account's
 * token.
 */
#include "principal_mapping.h"

namespace winauth {
namespace {

constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorNoneMapped = 1332;

}  // namespace

std::string AccountNameOfPrincipal(std::string_view principal, std::string_view realm) {
  const size_t at = principal.rfind('@');
  // The last '@' splits name from realm; an '@' at position 0 would leave the name empty.
  if (at == std::string_view::npos || at == 0) return "";
  const std::string_view name = principal.substr(0, at);
  if (principal.substr(at + 1) != realm || realm.empty()) return "";
  // Any '/', backslash or '@' left in the name means an instance or a quoted character, so the
  // principal maps nobody.
  if (name.find_first_of("/\\@") != std::string_view::npos) return "";
  return std::string(name);
}

uint32_t TokenOfAccount(platform::Accounts& accounts, std::string_view account,
                        platform::TokenHandle* token) {
  if (account.empty()) return kErrorNoneMapped;
  std::string sid;
  std::string domain;
  // Starting at kGroup, a lookup that leaves the type unset counts as no user.
  platform::SidType type = platform::SidType::kGroup;
  uint32_t error = accounts.LookupAccountName(account, &sid, &domain, &type);
  if (error != kErrorSuccess) return error;
  if (type != platform::SidType::kUser) return kErrorNoneMapped;
  return accounts.TokenForAccount(sid, token);
}

}  // namespace winauth
