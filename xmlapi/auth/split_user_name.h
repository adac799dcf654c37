#pragma once

#include "tellbus/corestring.h"

namespace xmlapi {

// Splits the user name a GSSAPI context names: "DOMAIN\user" gives that domain and user,
// "user@domain" that user and domain; any other text (no separator, or more than one) is the
// user alone with an empty domain.
void splitUserName(const CORE::corestring& text, CORE::corestring* user, CORE::corestring* domain);

}  // namespace xmlapi
