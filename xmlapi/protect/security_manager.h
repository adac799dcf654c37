#pragma once

// Key-tagged cipher texts: a password field may arrive as "{key-scheme:version}" followed by a
// cipher text whose key lives in the host framework's key vault. The manager turns such a value
// back into plain text; any other value passes unchanged.

#include <stdexcept>
#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Why a tagged value could not be deciphered; what() is the message to log.
class SecurityException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SecurityManager {
 public:
  // The plain text of `value` (UTF-8); the caller wipes it (clearAndWipe) once used.
  // `key_material` carries the session key and authentication data that the "ASKS" scheme
  // needs; null when there are none. Throws SecurityException when a tagged value cannot be
  // deciphered.
  CORE::corestring DecryptEx(std::string_view value, const CORE::PropertyBag* key_material) const;
};

}  // namespace xmlapi
