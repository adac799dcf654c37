#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/accounts.h"

namespace winauth {

// The account name of a Kerberos principal "name@REALM" of the service's own realm: "name".
// Empty when the principal belongs to another realm (a trusted realm's "alice" is not this
// machine's alice), has an instance ("alice/admin@REALM", "HOST/x@REALM"), quoted characters,
// or no realm at all. Realms compare exactly, as Kerberos compares them.
std::string AccountNameOfPrincipal(std::string_view principal, std::string_view realm);

// The token of the user account `account` ("name" or "DOMAIN\name") of the platform's account
// database. 1332 (no mapping) when there is no such account or it names a group.
uint32_t TokenOfAccount(platform::Accounts& accounts, std::string_view account,
                        platform::TokenHandle* token);

}  // namespace winauth
