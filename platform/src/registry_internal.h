#pragma once

// Helpers shared by the two registry stores and the .reg reader; not part of the interface.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform::internal {

inline char FoldChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Lower-cases ASCII letters of `text` into `*out` (other bytes, UTF-8 included, as they are).
inline void FoldInto(std::string_view text, std::string* out) {
  out->resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) (*out)[i] = FoldChar(text[i]);
}

inline void FoldInPlace(std::string* text) {
  for (char& c : *text) c = FoldChar(c);
}

inline std::string Fold(std::string_view text) {
  std::string out;
  FoldInto(text, &out);
  return out;
}

// The components of a canonical key path ("HKEY_LOCAL_MACHINE\a\b" gives the root and a, b).
std::vector<std::string_view> SplitKeyPath(std::string_view canonical);

// True for the six value types the store keeps.
bool IsKnownType(RegType type);

// Checks one change of a batch before anything is applied: the key path (87), the value type
// (87) and that a root key is not deleted (5). `*canonical` receives the canonical key path.
uint32_t ValidateChange(const RegChange& change, std::string* canonical);

// The value as stored: a dword keeps only its low 32 bits.
RegValue Normalized(std::string_view name, const RegValue& value);

}  // namespace platform::internal
