#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi::internal {

// Compares ASCII letters without regard to case; other bytes must be equal. Names, feature
// words, SIDs and context ids are ASCII, so this is all the folding they need.
inline bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline bool ListContainsNoCase(const std::vector<CORE::corestring>& list, std::string_view item) {
  return std::any_of(list.begin(), list.end(),
                     [item](const CORE::corestring& entry) { return EqualsNoCase(entry, item); });
}

}  // namespace xmlapi::internal
