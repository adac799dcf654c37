#pragma once

// UTF-8 <-> UTF-16LE, for the registry editor's hex(1), hex(2) and hex(7) data and its
// UTF-16 files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// Appends `text` as UTF-16LE; bytes that are not UTF-8 become U+FFFD.
void AppendUtf16Le(std::string_view text, std::vector<uint8_t>* out);

// Decodes UTF-16LE bytes; false for an odd byte count or an unpaired surrogate.
bool Utf16LeToUtf8(const uint8_t* data, size_t size, std::string* out);

}  // namespace platform::internal
