#pragma once

#include <string>
#include <string_view>

#include "cipher_tag.h"

namespace tellbusctl {

// Writes `text` as a key-tagged cipher text for `key` through the installed key vault: the tag
// (naming the key version used, so that later versions do not change what it opens with) and
// the Base64 cipher text. The system's own keys (the session and SSO keys, and the local
// storage keys) are made when missing; other keys must exist. False with `*error` otherwise.
bool WriteTaggedText(TagKey key, std::string_view text, std::string* tagged, std::string* error);

}  // namespace tellbusctl
