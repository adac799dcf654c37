#pragma once

// Base64 with the URL alphabet and without padding, the encoding of signed compact messages.

#include <string>
#include <string_view>

namespace platform {

// The URL-alphabet Base64 of `bytes`, without "=" padding.
std::string Base64UrlEncode(std::string_view bytes);

// Decodes URL-alphabet Base64 without padding into *bytes. False for any character outside the
// alphabet (padding included) or a length that no encoding has; *bytes is then empty.
bool Base64UrlDecode(std::string_view text, std::string* bytes);

}  // namespace platform
