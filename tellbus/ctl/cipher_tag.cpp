/*
 * Turns a NAME-OR-TAG argument into a TagKey, maps a TagKey to its vault key name, and writes tags
 * back. ParseNameOrTag first reads the raw parts with ReadRawTag and SplitTag, then parses the
 * version and the parameter. It strips a group prefix and a "#n" suffix from the name with
 * SplitKeyName, takes the scheme as written or infers it, and lastly refuses keys this tool cannot
 * write with CheckWritable. FormatTag quotes any name that SplitTag would cut apart, so a written
 * tag splits back into the same name.
 */
#include "cipher_tag.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace tellbusctl {
namespace {

// Each of these characters ends a part in SplitTag, braces included, so a name like "my-key" must
// be quoted in a tag; '#' is not among them, so "G##k" needs no quotes.
constexpr std::string_view kSplitters = "{}:-=";
constexpr std::string_view kQuotes = "\"'";
constexpr std::string_view kSessionKey = "SECURITYMGRSESS";
constexpr std::string_view kSsoKey = "SECURITYMGRSSO";
constexpr std::string_view kLsekKey = "local storage cipher key";

constexpr std::array<std::pair<std::string_view, Scheme>, 4> kSchemes = {{
    {"AES", Scheme::kAes},
    {"SMSS", Scheme::kSmss},
    {"LSEK", Scheme::kLsek},
    {"ASKS", Scheme::kAsks},
}};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The parts of a tag's inside, split at the tag's separators; quoted text keeps them. Empty
// parts are kept, so that "{-AES:0}" names the empty key.
std::optional<std::vector<std::string>> SplitTag(std::string_view inside) {
  // Starts with one empty part, so an inside that begins with a separator yields an empty name:
  // "-AES:0" gives "", "AES", "0".
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    // Text up to the next quote of the same kind is taken verbatim, separators and the other quote
    // kind included, and joins the current part; an unclosed quote fails the whole tag.
    if (kQuotes.find(c) != std::string_view::npos) {
      const size_t close = inside.find(c, i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      parts.back().append(inside.substr(i + 1, close - i - 1));
      i = close;
    } else if (kSplitters.find(c) != std::string_view::npos) {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

bool ParseNumber(std::string_view text, int32_t* number) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *number);
  // from_chars accepts a leading '-' for int32_t, hence the sign check; "+1", "1x" and values
  // beyond int32_t also fail.
  return !text.empty() && error == std::errc() && end == text.data() + text.size() && *number >= 0;
}

// The scheme a key name implies: `written` is the name as written after the group, `name` the
// same without its version.
Scheme SchemeOfName(std::string_view written, std::string_view name) {
  // Checked before the name, because SplitKeyName leaves the name empty for "#", which would
  // otherwise mean AES.
  if (written == "#") return Scheme::kAsks;
  if (name == "encipher" || name == "data") return Scheme::kLsek;
  if (name == "SSO" || name.empty()) return Scheme::kAes;
  return Scheme::kSmss;
}

std::optional<Scheme> SchemeByName(std::string_view name) {
  for (const auto& [text, scheme] : kSchemes) {
    if (EqualsIgnoringCase(name, text)) return scheme;
  }
  return std::nullopt;
}

// The parts of a tag or bare name, before they are checked.
struct RawTag {
  std::string name;
  std::string scheme;
  std::string parameter = "0";
  std::string version = "0";
};

bool ReadRawTag(std::string_view text, RawTag* raw, std::string* error) {
  if (!text.starts_with("{")) {
    raw->name = text;
    return true;
  }
  std::optional<std::vector<std::string>> parts;
  if (text.size() >= 2 && text.ends_with("}")) parts = SplitTag(text.substr(1, text.size() - 2));
  // Only the number of parts is checked, not which separator split them; an empty scheme part is
  // allowed and later inferred from the name.
  if (!parts || (parts->size() != 3 && parts->size() != 4)) {
    *error = "a tag is {NAME-SCHEME:VERSION} or {NAME-SCHEME=PARAMETER:VERSION}";
    return false;
  }
  raw->name = (*parts)[0];
  raw->scheme = (*parts)[1];
  if (parts->size() == 4) raw->parameter = (*parts)[2];
  raw->version = parts->back();
  return true;
}

// Takes "GROUP##NAME#n" apart into `key`; a name of "#" alone is the empty name at version 1.
// Returns the name as written after the group.
std::optional<std::string> SplitKeyName(std::string_view name, TagKey* key, std::string* error) {
  if (size_t groups = name.find("##"); groups != std::string_view::npos) {
    key->group = name.substr(0, groups);
    name.remove_prefix(groups + 2);
  }
  const std::string written(name);
  if (name == "#") {
    key->version = key->version ? key->version : 1;
    return written;
  }
  int32_t version = 0;
  // hash > 0 keeps a name such as "#5" whole, and a non-numeric suffix as in "a#b" stays in the
  // name. Example: "G##key#2" gives group "G", name "key", version 2, and returns "key#2"; with
  // the tag's version 3 already in `key` it fails instead.
  if (size_t hash = name.rfind('#');
      hash != std::string_view::npos && hash > 0 && ParseNumber(name.substr(hash + 1), &version)) {
    if (key->version != 0 && key->version != version) {
      *error = "the key name and the tag give different versions";
      return std::nullopt;
    }
    key->version = version;
    name = name.substr(0, hash);
  }
  key->name = name;
  return written;
}

// The first failing check sets the message. SMSS accepts parameter 0 or 1, every other scheme only
// 0; an empty name passes only for AES (the session key) or when a group is given.
bool CheckWritable(const TagKey& key, int32_t parameter, std::string* error) {
  if (key.scheme == Scheme::kAsks) {
    *error = "ASKS texts need the client's session key; they cannot be written here";
  } else if (key.scheme == Scheme::kLsek && key.name == "data") {
    *error = "the key \"data\" is not for enciphering";
  } else if (parameter > (key.scheme == Scheme::kSmss ? 1 : 0)) {
    *error = "scheme parameter " + std::to_string(parameter) + " is not known for " +
             std::string(SchemeName(key.scheme));
  } else if (key.scheme == Scheme::kAes && key.name.empty() && key.version > 1) {
    *error = "the session key is always read back as version 1";
  } else if (key.scheme != Scheme::kAes && key.name.empty() && key.group.empty()) {
    *error = "the key name is empty";
  } else {
    return true;
  }
  return false;
}

}  // namespace

std::string_view SchemeName(Scheme scheme) {
  for (const auto& [text, candidate] : kSchemes) {
    if (candidate == scheme) return text;
  }
  return "?";
}

bool ParseNameOrTag(std::string_view text, TagKey* key, std::string* error) {
  RawTag raw;
  if (!ReadRawTag(text, &raw, error)) return false;
  TagKey parsed;
  int32_t parameter = 0;
  // The tag's version is parsed before the name is split, so that SplitKeyName can compare it with
  // a "#n" in the name.
  if (!ParseNumber(raw.version, &parsed.version) || !ParseNumber(raw.parameter, &parameter)) {
    *error = "the version and the scheme parameter are numbers from 0";
    return false;
  }
  std::optional<std::string> written = SplitKeyName(raw.name, &parsed, error);
  if (!written) return false;
  std::optional<Scheme> scheme =
      raw.scheme.empty() ? SchemeOfName(*written, parsed.name) : SchemeByName(raw.scheme);
  if (!scheme) {
    *error = "unknown cipher scheme \"" + raw.scheme + "\"";
    return false;
  }
  parsed.scheme = *scheme;
  if (!CheckWritable(parsed, parameter, error)) return false;
  *key = std::move(parsed);
  return true;
}

// The group is used only for SMSS; an AES name other than "SSO" or empty is used as written, and
// every LSEK key maps to the one cipher key.
std::string VaultKeyName(const TagKey& key) {
  switch (key.scheme) {
    case Scheme::kAes:
      if (key.name == "SSO") return std::string(kSsoKey);
      return key.name.empty() ? std::string(kSessionKey) : key.name;
    case Scheme::kLsek:
      return std::string(kLsekKey);
    case Scheme::kAsks:
      return "#";
    case Scheme::kSmss:
      break;
  }
  return key.group.empty() ? key.name : key.group + "##" + key.name;
}

bool FormatTag(const TagKey& key, int32_t version, std::string* tag, std::string* error) {
  std::string name = key.group.empty() ? key.name : key.group + "##" + key.name;
  if (name.empty()) name = "#";
  if (name.find_first_of(kSplitters) != std::string::npos ||
      name.find_first_of(kQuotes) != std::string::npos) {
    const bool has_double = name.find('"') != std::string::npos;
    if (has_double && name.find('\'') != std::string::npos) {
      *error = "a key name with both kinds of quotation mark cannot be written in a tag";
      return false;
    }
    // The quote kind absent from the name is chosen: "my-key" at version 2 gives
    // {"my-key"-SMSS:2}, which SplitTag reads back as one part.
    const char quote = has_double ? '\'' : '"';
    name = quote + name + quote;
  }
  *tag =
      "{" + name + "-" + std::string(SchemeName(key.scheme)) + ":" + std::to_string(version) + "}";
  return true;
}

}  // namespace tellbusctl
