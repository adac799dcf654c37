#pragma once

// The key a tagged value names: its vault key and the cipher scheme that reads the cipher text.

#include <cstdint>
#include <string>
#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

struct Key {
  std::string group;              // text before "##" in the key name; empty when there is none
  std::string name;               // the key name after the group, without a "#n" version suffix
  uint32_t version = 0;           // vault key version; 0 means the latest
  std::string scheme;             // "AES", "SMSS", "ASKS", "LSEK"; empty when the tag is invalid
  uint32_t scheme_parameter = 0;  // the tag's fourth component; 0 (the latest) by default

  // Reads a tag ("{name-scheme:version" or "{name-scheme=parameter:version", closing brace
  // already cut off). Returns false, leaving the key without a scheme, when it is malformed.
  bool parseTag(std::string_view tag);

  // The key's name in the vault, with "#" and the version appended when the version is not 0.
  // For "ASKS" the version is reset to 0 first.
  CORE::corestring createKeyspec();

  // The tag that names this key, closing brace included, as a value's writer forms it: "{", the
  // key name with its group ("GROUP##name", "#" when empty), "-", the scheme, "=" and the scheme
  // parameter for "ASKS" when it is not 0, ":", the version, "}". A name holding a separator of
  // the tag is quoted. Empty when the name cannot stand in a tag: it holds "}" or both kinds of
  // quotation mark.
  std::string createTag() const;
};

}  // namespace xmlapi
