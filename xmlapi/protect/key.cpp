#include "xmlapi/protect/key.h"

#include <charconv>
#include <optional>
#include <vector>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/tagged_value.h"
#include "xmlapi/protect/vault_key_names.h"

namespace xmlapi {
namespace {

std::optional<uint32_t> ParseUnsigned(std::string_view text) {
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The scheme of a tag whose scheme component is empty, chosen by the key name as written in the
// tag (`raw_name`, after the group) and as read (`name`, without a version suffix).
std::string SchemeForName(std::string_view raw_name, std::string_view name) {
  if (raw_name == "#") return "ASKS";
  if (name == "encipher" || name == "data") return "LSEK";
  if (name == "SSO" || name.empty()) return "AES";
  return "SMSS";
}

// Sets group, name and (from a "#n" suffix, or "#" alone) version from the tag's key name.
// Returns the name as written after the group.
std::string_view SetKeyName(Key& key, std::string_view key_name) {
  const size_t group_end = key_name.find("##");
  key.group.clear();
  if (group_end != std::string_view::npos) {
    key.group = key_name.substr(0, group_end);
    key_name.remove_prefix(group_end + 2);
  }
  key.name = key_name;
  if (key_name == "#") {
    key.name.clear();
    key.version = 1;
    return key_name;
  }
  const size_t hash = key_name.rfind('#');
  if (hash == std::string_view::npos) return key_name;
  if (const std::optional<uint32_t> version = ParseUnsigned(key_name.substr(hash + 1))) {
    key.name = key_name.substr(0, hash);
    key.version = *version;
  }
  return key_name;
}

// The key name as a tag component: quoted when it holds a separator or a quotation mark, with
// the mark it does not hold; empty when it cannot be written.
std::string TagComponent(const std::string& name) {
  if (name.find('}') != std::string::npos) return "";
  if (name.find_first_of("{:-='\"") == std::string::npos) return name;
  const bool has_double = name.find('"') != std::string::npos;
  if (has_double && name.find('\'') != std::string::npos) return "";
  const char quote = has_double ? '\'' : '"';
  return quote + name + quote;
}

}  // namespace

bool Key::parseTag(std::string_view tag) {
  scheme.clear();
  const std::vector<std::string> components = SplitTagComponents(tag);
  if (components.size() != 3 && components.size() != 4) {
    __SysMessage(kLogTrace, kModule,
                 "Key::parseTag(): Invalid encryption tag - found %d components!",
                 static_cast<int>(components.size()));
    return false;
  }
  const std::optional<uint32_t> tag_version = ParseUnsigned(components.back());
  const std::optional<uint32_t> parameter =
      components.size() == 4 ? ParseUnsigned(components[2]) : std::optional<uint32_t>(0);
  if (!tag_version || !parameter) {
    __SysMessage(kLogTrace, kModule, "Key::parseTag(): Invalid version or parameter in tag");
    return false;
  }
  version = *tag_version;
  scheme_parameter = *parameter;
  const std::string_view raw_name = SetKeyName(*this, components[0]);
  scheme = components[1].empty() ? SchemeForName(raw_name, name) : components[1];
  return true;
}

CORE::corestring Key::createKeyspec() {
  CORE::corestring vault_key;
  if (scheme == "AES") {
    vault_key = name == "SSO" ? kSsoVaultKey : name.empty() ? kSessionVaultKey : name;
  } else if (scheme == "LSEK") {
    vault_key = kLocalStorageCipherKey;
  } else if (scheme == "ASKS") {
    vault_key = "#";
    version = 0;
  } else {
    vault_key = group.empty() ? name : group + "##" + name;
  }
  if (version != 0) vault_key.appendf("#%u", version);
  __SysMessage(kLogDebug, kModule, "Key::createKeyspec(): Keyspec: %s", vault_key.c_str());
  return vault_key;
}

std::string Key::createTag() const {
  std::string key_name = group.empty() ? name : group + "##" + name;
  if (key_name.empty()) key_name = "#";
  const std::string component = TagComponent(key_name);
  if (component.empty()) return "";
  std::string tag = "{" + component + "-" + scheme;
  if (scheme == "ASKS" && scheme_parameter != 0) tag += "=" + std::to_string(scheme_parameter);
  return tag + ":" + std::to_string(version) + "}";
}

}  // namespace xmlapi
