#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CORE::internal {

// A key name as callers of the vault write it: "NAME" (the latest version) or "NAME#n" (version
// n), where NAME may hold a group as "GROUP##NAME". Names compare without regard to ASCII case.
struct KeyName {
  std::string name;     // the name without the version, group included ("SHARED##mykey")
  std::string group;    // the text before "##"; empty when there is none
  int32_t version = 0;  // 0: the latest
};

// The group whose keys are shared.
inline constexpr std::string_view kSharedGroup = "SHARED";

// Takes `text` apart; false with `*error` for an empty name, an empty group or name around
// "##", or a version that is 0 or too large.
bool ParseKeyName(std::string_view text, KeyName* key, std::string* error);

// `name` in ASCII lower case: the one spelling of a name, for comparisons and for binding a
// key to its row.
std::string FoldedName(std::string_view name);

// "NAME#n".
std::string VersionedName(std::string_view name, int32_t version);

}  // namespace CORE::internal
