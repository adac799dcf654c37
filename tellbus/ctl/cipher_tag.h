#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tellbusctl {

// The cipher schemes of key-tagged texts.
enum class Scheme { kAes, kSmss, kLsek, kAsks };
std::string_view SchemeName(Scheme scheme);

// The key a tagged text is written with, read the way the sign-in side reads tags.
struct TagKey {
  std::string group;    // before "##" in the key name; empty when none
  std::string name;     // after "##", without "#n"; empty for the session key
  int32_t version = 0;  // key version; 0: the newest
  Scheme scheme = Scheme::kSmss;
};

// Reads NAME-OR-TAG: a tag in braces ("{mykey-AES:0}", "{-AES:0}", "{mykey-SMSS=1:1}") or a
// bare key name. Without a scheme, the scheme follows from the name after any group and without
// its version: "encipher" and "data" LSEK, "SSO" AES, "#" ASKS, an empty name AES, any other
// SMSS. False with `*error` for a malformed tag or version, an unknown scheme, or one that
// cannot be written here (ASKS; LSEK with the key "data").
bool ParseNameOrTag(std::string_view text, TagKey* key, std::string* error);

// The vault key name that the reader derives for `key`, without a version: for AES
// "SECURITYMGRSSO" (name "SSO"), "SECURITYMGRSESS" (empty name) or the name; for LSEK
// "local storage cipher key"; for SMSS the group, "##" and the name.
std::string VaultKeyName(const TagKey& key);

// The tag that names `key` at `version`: "{" + key name (or "#" when empty) + "-" + scheme + ":"
// + version + "}", the key name quoted when it holds a character that splits tags. False when
// the name holds both kinds of quotation mark.
bool FormatTag(const TagKey& key, int32_t version, std::string* tag, std::string* error);

}  // namespace tellbusctl
