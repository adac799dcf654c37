/*
 * Parses and formats the key names used by the vault. ParseKeyName splits off a leading group at
 * the first "##", then has VersionSuffix read a trailing "#n" from the rest. It strips that suffix
 * from the full text but keeps the group inside the name. FoldedName and VersionedName give the
 * lower-case spelling and the "NAME#n" form that the store binds keys to.
 */
#include "key_name.h"

#include <algorithm>
#include <charconv>

namespace CORE::internal {
namespace {

constexpr size_t kMaxNameSize = 1024;

bool AllDigits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// The version after the name's last "#", when all that follows it is digits; -1 when the name
// ends without one, 0 for a bad number.
int32_t VersionSuffix(std::string_view name, size_t* hash) {
  *hash = name.rfind('#');
  // A '#' at position 0 does not start a version, so "#5" is an unversioned name; a trailing "#"
  // with no digits also leaves the name whole.
  if (*hash == std::string_view::npos || *hash == 0 || !AllDigits(name.substr(*hash + 1))) {
    return -1;
  }
  std::string_view digits = name.substr(*hash + 1);
  int32_t version = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
  // Digits that overflow int32, such as "#99999999999", make from_chars fail, and the 0 returned
  // makes ParseKeyName reject the name just as it rejects "#0".
  return error == std::errc() && end == digits.data() + digits.size() ? version : 0;
}

}  // namespace

bool ParseKeyName(std::string_view text, KeyName* key, std::string* error) {
  if (text.size() > kMaxNameSize) {
    *error = "key name longer than " + std::to_string(kMaxNameSize) + " characters";
    return false;
  }
  KeyName parsed;
  std::string_view base = text;
  // Only the first "##" splits; any later "##" stays inside the base name.
  const size_t groups = text.find("##");
  if (groups != std::string_view::npos) {
    parsed.group = text.substr(0, groups);
    base = text.substr(groups + 2);
  }
  size_t hash = 0;
  const int32_t version = VersionSuffix(base, &hash);
  if (version == 0) {
    *error = "bad version in key name \"" + std::string(text) + "\"";
    return false;
  }
  if (version > 0) {
    parsed.version = version;
    // Example: in "SHARED##mykey#3" the base is "mykey#3" with the '#' at 5, so 2 characters are
    // cut, leaving text "SHARED##mykey", base "mykey" and version 3.
    text.remove_suffix(base.size() - hash);
    base = base.substr(0, hash);
  }
  // This rejects an empty base, as in "" or "G##", and an empty group, as in "##x".
  if (base.empty() || (groups != std::string_view::npos && parsed.group.empty())) {
    *error = "incomplete key name \"" + std::string(text) + "\"";
    return false;
  }
  parsed.name = text;
  *key = std::move(parsed);
  return true;
}

std::string FoldedName(std::string_view name) {
  std::string folded(name);
  std::ranges::transform(folded, folded.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return folded;
}

std::string VersionedName(std::string_view name, int32_t version) {
  return std::string(name) + "#" + std::to_string(version);
}

}  // namespace CORE::internal
