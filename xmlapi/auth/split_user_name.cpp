/*
 * Splits a context's user name into user and domain at a single backslash or a single '@'.
 */
#include "xmlapi/auth/split_user_name.h"

#include <algorithm>

namespace xmlapi {
namespace {

// Splits at `separator` when the text holds it exactly once.
bool SplitOnce(const CORE::corestring& text, char separator, CORE::corestring* before,
               CORE::corestring* after) {
  if (std::count(text.begin(), text.end(), separator) != 1) return false;
  const size_t at = text.find(separator);
  *before = text.substr(0, at);
  *after = text.substr(at + 1);
  return true;
}

}  // namespace

void splitUserName(const CORE::corestring& text, CORE::corestring* user, CORE::corestring* domain) {
  // The backslash is tried first: "a\b@c" gives domain "a" and user "b@c".
  if (SplitOnce(text, '\\', domain, user)) return;
  CORE::corestring name;
  CORE::corestring realm;
  // The locals keep `text` whole until both halves are taken, even when it is the same string as
  // `*user`.
  if (SplitOnce(text, '@', &name, &realm)) {
    *user = name;
    *domain = realm;
    return;
  }
  *user = text;
  domain->clear();
}

}  // namespace xmlapi
