/*
 * Turns bytes into hex text, high nibble first, in the chosen case; the vector overload forwards
 * to the pointer one, and zero bytes give "".
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Two hex digits per byte, without separators.
inline std::string HexText(const uint8_t* data, size_t size, bool upper_case) {
  const char* digits = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high four bits pick the first digit and the low four the second, so 0x3A gives "3A" (or
    // "3a").
    text += digits[data[i] >> 4];
    text += digits[data[i] & 0x0F];
  }
  return text;
}

inline std::string HexText(const std::vector<uint8_t>& bytes, bool upper_case) {
  return HexText(bytes.data(), bytes.size(), upper_case);
}

}  // namespace platform
