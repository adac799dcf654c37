#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// The SID prefixes of Unix identities: "S-1-22-1-<uid>" for users, "S-1-22-2-<gid>" for groups.
inline constexpr char kUnixUserSidPrefix[] = "S-1-22-1-";
inline constexpr char kUnixGroupSidPrefix[] = "S-1-22-2-";

std::string UnixUserSid(uid_t uid);
std::string UnixGroupSid(gid_t gid);
// The uid or gid a canonical Unix SID names; false for any other SID.
bool ParseUnixUserSid(std::string_view sid, uid_t* uid);
bool ParseUnixGroupSid(std::string_view sid, gid_t* gid);

// A user of the machine as the name service knows it.
struct UnixUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string full_name;  // the first field of the GECOS text
};

// Name-service look-ups (getpwnam_r and friends, so several threads may ask at once). Each
// returns 0, 1332 when the name service knows no such entry, or 8 when it cannot answer.
uint32_t FindUnixUserByName(std::string_view name, UnixUser* user);
uint32_t FindUnixUserByUid(uid_t uid, UnixUser* user);
uint32_t FindUnixGroupByName(std::string_view name, gid_t* gid, std::string* canonical_name);
uint32_t FindUnixGroupByGid(gid_t gid, std::string* name);
// The user's groups, the primary group first (getgrouplist).
uint32_t UnixGroupsOf(const UnixUser& user, std::vector<gid_t>* gids);

// Whether `name` can be handed to the name service and PAM: not empty, no NUL, no control
// characters, no ":" (the field separator of the databases).
bool PlausibleUnixName(std::string_view name);

}  // namespace platform::internal
