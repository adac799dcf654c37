#pragma once

// The local group whose members may sign in through direct connection
// (kDirectConnectionUsersGroup), as start-up makes it.

namespace xmlapi {

inline constexpr const char* kDirectConnectionGroupComment =
    "Members of this group are granted the right to logon to Orrin Agent Direct-Connection";

// Creates the group with Authenticated Users as its member when it does not exist; an existing
// group keeps its members as the administrator left them. Failures are logged only.
void EnsureDirectConnectionGroup();

}  // namespace xmlapi
