#pragma once

// The form in which a client session keeps a password or PIN: protected for this process only
// (the process id is bound in), then Base64. A protected value is useless to any other process
// and to this service after a restart.

#include "tellbus/corestring.h"

namespace xmlapi {

// The protected form of `clear`; "" for an empty input or when protection fails. The caller
// wipes `clear` once it has the result.
CORE::corestring protectCredential(const CORE::corestring& clear);

// The clear text of a value made by protectCredential in this process; "" for an empty input or
// any value that does not unprotect.
CORE::corestring unprotectCredential(const CORE::corestring& protected_text);

}  // namespace xmlapi
