#pragma once

// Password fields of the sign-in screens ("password", "oldPassword", "newPassword1",
// "newPassword2") may arrive as key-tagged cipher texts; these helpers turn them into plain text.

#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The plain text of a password field: a key-tagged value deciphered, any other value as typed.
// A tagged value that cannot be deciphered is logged and gives "". The caller wipes the result.
CORE::corestring DecryptCredentialField(std::string_view value);

// The field `name` of the flattened screen params, deciphered as above; "" when absent.
CORE::corestring ReadCredentialParam(const CORE::PropertyBag& params, std::string_view name);

// Wipes the referenced text when the scope ends, whichever way it ends.
class WipeOnExit {
 public:
  explicit WipeOnExit(CORE::corestring& text) : text_(text) {}
  ~WipeOnExit() { text_.clearAndWipe(); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  CORE::corestring& text_;
};

}  // namespace xmlapi
