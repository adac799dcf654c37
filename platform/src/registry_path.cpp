/*
 * Turns a registry key path as a user writes it into one stored spelling and checks a registry
 * change against it. CanonicalKeyPath looks up the first component in the root table, matching
 * either the full or the short name in any case, and keeps the rest of the path as written.
 * ValidateChange runs CanonicalKeyPath first, then checks the value type and the delete target.
 * SplitKeyPath expects a path already in canonical form.
 */
#include <array>

#include "platform/error.h"
#include "platform/registry.h"
#include "registry_internal.h"

namespace platform {

namespace {

struct RootName {
  std::string_view full;
  std::string_view abbreviation;
};

constexpr std::array<RootName, 4> kRoots = {{
    {"HKEY_LOCAL_MACHINE", "HKLM"},
    {"HKEY_CURRENT_USER", "HKCU"},
    {"HKEY_USERS", "HKU"},
    {"HKEY_CLASSES_ROOT", "HKCR"},
}};

// The sizes are compared first, so the loop never reads past either view; each pair of characters
// is then compared after internal::FoldChar.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (internal::FoldChar(a[i]) != internal::FoldChar(b[i])) return false;
  }
  return true;
}

// The full name of the root `name` (either spelling, any case), or "" when unknown.
std::string_view RootFullName(std::string_view name) {
  for (const RootName& root : kRoots) {
    if (EqualsNoCase(name, root.full) || EqualsNoCase(name, root.abbreviation)) return root.full;
  }
  return {};
}

}  // namespace

// Example: "hklm\Software\" loses its trailing backslash, the root "hklm" becomes
// "HKEY_LOCAL_MACHINE", and the result is "HKEY_LOCAL_MACHINE\Software". A bare "HKCU" gives
// "HKEY_CURRENT_USER". On false, `canonical` is left untouched.
bool CanonicalKeyPath(std::string_view key, std::string* canonical) {
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  size_t slash = key.find('\\');
  std::string_view root = RootFullName(key.substr(0, slash));
  if (root.empty()) return false;
  // `rest` keeps its leading backslash, so appending it after the root restores the separator.
  std::string_view rest = slash == std::string_view::npos ? std::string_view() : key.substr(slash);
  // Every component after the root must be non-empty: no "\\" inside the rest.
  if (rest.find("\\\\") != std::string_view::npos) return false;
  canonical->assign(root);
  canonical->append(rest);
  return true;
}

namespace internal {

// The returned views point into `canonical`, which must outlive them. "HKEY_USERS\A\B" gives three
// parts, and a path without a backslash gives one.
std::vector<std::string_view> SplitKeyPath(std::string_view canonical) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = canonical.find('\\', start);
    parts.push_back(canonical.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

uint32_t ValidateChange(const RegChange& change, std::string* canonical) {
  if (!CanonicalKeyPath(change.key, canonical)) return kErrorInvalidParameter;
  if (change.kind == RegChange::Kind::kSetValue && !IsKnownType(change.value.type)) {
    return kErrorInvalidParameter;
  }
  // A canonical path with no backslash is a bare root, and deleting it is refused.
  if (change.kind == RegChange::Kind::kDeleteKey && canonical->find('\\') == std::string::npos) {
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

}  // namespace internal

}  // namespace platform
