#pragma once

// The logon of a certificate that the client sends inside its sign-in request.

#include <cstdint>
#include <vector>

#include "platform/accounts.h"
#include "tellbus/corestring.h"

namespace xmlapi {

// The bytes of a certificate given in Base64, with or without the PEM armour lines, with any
// line breaks and white space; false when the text is none of these.
bool DecodeCertificateText(const CORE::corestring& text, std::vector<uint8_t>* der);

// Logs the owner of the certificate `text` (Base64 as DecodeCertificateText reads it) on: the
// certificate must chain to a trusted root and name an account. 0 with the account's token and
// the certificate's user principal name (possibly ""), else the Windows error of the first step
// that failed, with no token.
uint32_t certificateLogon(const CORE::corestring& text, platform::TokenHandle* token,
                          CORE::corestring* upn);

}  // namespace xmlapi
