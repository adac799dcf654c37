// Users and groups of the machine through the name service, and their SIDs.
#include "unix_identities.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "platform/error.h"

namespace platform::internal {

namespace {

// A directory's entries can be long (many group members); the buffer grows on ERANGE up to this.
constexpr size_t kMaxLookupBuffer = 1 << 20;
// Size of the first look-up buffer; it doubles from here up to kMaxLookupBuffer.
constexpr size_t kFirstLookupBuffer = 4096;
// Upper bound on the group count UnixGroupsOf accepts from getgrouplist.
constexpr int kMaxGroups = 65536;

// Accepts only the prefix followed by canonical decimal digits that fit in 32 bits:
// "S-1-22-1-1000" gives 1000 and "…-0" gives 0, but "…-01", "…-", "…-12x" and "…-4294967296" are
// all rejected.
bool ParseId(std::string_view sid, std::string_view prefix, uint32_t* id) {
  if (!sid.starts_with(prefix)) return false;
  std::string_view digits = sid.substr(prefix.size());
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return false;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), *id);
  return error == std::errc() && end == digits.data() + digits.size();
}

// Runs one of the *_r look-ups with a buffer that grows while the entry does not fit. `call`
// takes (buffer, size, &found) and returns the errno-style result.
template <typename Call>
uint32_t Lookup(Call call) {
  // The buffer doubles 4096, 8192, … while the entry does not fit; once it has reached 1 MiB, a
  // further ERANGE falls through and returns kErrorNotEnoughMemory.
  std::string buffer(kFirstLookupBuffer, '\0');
  for (;;) {
    bool found = false;
    int error = call(buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < kMaxLookupBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero result with no entry is the standard "not found" answer of the *_r calls.
    if (error == 0) return found ? kErrorSuccess : kErrorNoneMapped;
    // "Not found" comes back as one of these from some name-service modules.
    if (error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) {
      return kErrorNoneMapped;
    }
    // Any other errno, including ERANGE at the size cap, is treated as the name service being
    // unable to answer.
    return kErrorNotEnoughMemory;
  }
}

// Must run while the look-up buffer still holds the entry's strings, since the passwd fields point
// into it.
UnixUser FromPasswd(const passwd& entry) {
  UnixUser user;
  user.name = entry.pw_name;
  user.uid = entry.pw_uid;
  user.gid = entry.pw_gid;
  std::string_view gecos = entry.pw_gecos != nullptr ? entry.pw_gecos : "";
  // Keeps the GECOS text up to the first comma, e.g. "Full Name,Room,Phone" gives "Full Name"; a
  // null GECOS gives an empty name.
  user.full_name = std::string(gecos.substr(0, gecos.find(',')));
  return user;
}

}  // namespace

std::string UnixUserSid(uid_t uid) { return kUnixUserSidPrefix + std::to_string(uid); }
std::string UnixGroupSid(gid_t gid) { return kUnixGroupSidPrefix + std::to_string(gid); }

// `*uid` is written only on success, so a rejected SID leaves it unchanged.
bool ParseUnixUserSid(std::string_view sid, uid_t* uid) {
  uint32_t id = 0;
  if (!ParseId(sid, kUnixUserSidPrefix, &id)) return false;
  *uid = id;
  return true;
}

bool ParseUnixGroupSid(std::string_view sid, gid_t* gid) {
  uint32_t id = 0;
  if (!ParseId(sid, kUnixGroupSidPrefix, &id)) return false;
  *gid = id;
  return true;
}

bool PlausibleUnixName(std::string_view name) {
  return !name.empty() && std::ranges::none_of(name, [](unsigned char c) {
    return c < 0x20 || c == 0x7f || c == ':';
  });
}

uint32_t FindUnixUserByName(std::string_view name, UnixUser* user) {
  if (!PlausibleUnixName(name)) return kErrorNoneMapped;
  // Copied into a std::string so that getpwnam_r gets a NUL-terminated key; the string_view need
  // not be terminated.
  std::string key(name);
  passwd entry{};
  uint32_t error = Lookup([&](char* buffer, size_t size, bool* found) {
    passwd* result = nullptr;
    int code = getpwnam_r(key.c_str(), &entry, buffer, size, &result);
    *found = result != nullptr;
    // The result is copied out inside the callback, while `buffer` still backs the entry; after
    // Lookup returns the buffer is gone.
    if (*found) *user = FromPasswd(entry);
    return code;
  });
  return error;
}

uint32_t FindUnixUserByUid(uid_t uid, UnixUser* user) {
  passwd entry{};
  return Lookup([&](char* buffer, size_t size, bool* found) {
    passwd* result = nullptr;
    int code = getpwuid_r(uid, &entry, buffer, size, &result);
    *found = result != nullptr;
    if (*found) *user = FromPasswd(entry);
    return code;
  });
}

uint32_t FindUnixGroupByName(std::string_view name, gid_t* gid, std::string* canonical_name) {
  if (!PlausibleUnixName(name)) return kErrorNoneMapped;
  std::string key(name);
  group entry{};
  return Lookup([&](char* buffer, size_t size, bool* found) {
    group* result = nullptr;
    int code = getgrnam_r(key.c_str(), &entry, buffer, size, &result);
    *found = result != nullptr;
    if (*found) {
      *gid = entry.gr_gid;
      *canonical_name = entry.gr_name;
    }
    return code;
  });
}

uint32_t FindUnixGroupByGid(gid_t gid, std::string* name) {
  group entry{};
  return Lookup([&](char* buffer, size_t size, bool* found) {
    group* result = nullptr;
    int code = getgrgid_r(gid, &entry, buffer, size, &result);
    *found = result != nullptr;
    if (*found) *name = entry.gr_name;
    return code;
  });
}

uint32_t UnixGroupsOf(const UnixUser& user, std::vector<gid_t>* gids) {
  // Starts with room for 32 groups and retries with the size getgrouplist reports.
  int count = 32;
  for (;;) {
    gids->assign(static_cast<size_t>(count), 0);
    int found = count;
    if (getgrouplist(user.name.c_str(), user.gid, gids->data(), &found) >= 0) {
      gids->resize(static_cast<size_t>(found));
      break;
    }
    // getgrouplist sets `found` to the number it needs.
    if (found <= count || found > kMaxGroups) return kErrorNotEnoughMemory;
    count = found;
  }
  // The primary group first, each group once.
  std::vector<gid_t> ordered = {user.gid};
  for (gid_t gid : *gids) {
    if (std::ranges::find(ordered, gid) == ordered.end()) ordered.push_back(gid);
  }
  *gids = std::move(ordered);
  return kErrorSuccess;
}

}  // namespace platform::internal
