#include "platform/environment.h"

#include <cstdlib>

namespace platform {

// Replaces each %NAME% with that environment variable's value. An empty or unset name stays as
// written. For "%A%B%" with A unset, "%A" is kept and "%B%" is tried from the second percent sign.
std::string ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    const size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value == nullptr) {
      // Kept as written; its closing '%' may open the next reference.
      out.append(text.substr(open, close - open));
      pos = close;
      continue;
    }
    out.append(value);
    pos = close + 1;
  }
  // Text after the last complete pair, or after a lone '%', is copied unchanged.
  out.append(text.substr(pos));
  return out;
}

}  // namespace platform
