#pragma once

#include <string>

#include "platform/accounts.h"

namespace xmlapi {

// The local group whose members may sign in through direct connections.
inline constexpr const char* kDirectConnectionUsersGroup = "Orrin Agent Direct-Connection Users";

// The SID of the direct-connection users group; false (logged) when it cannot be looked up.
bool getAuthorizedGroupSid(std::string* sid);

// Whether the token's user is a member of the direct-connection users group.
bool isAuthorizedUser(const platform::Token& token);

}  // namespace xmlapi
