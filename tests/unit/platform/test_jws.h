#pragma once

// Compact JWS messages signed RS256 for tests, as an identity provider or a client signs them.

#include <string>
#include <string_view>

namespace platform::testing {

// base64url(header) "." base64url(payload) "." base64url(RS256 signature with `key_pem`).
std::string SignCompactRs256(std::string_view header, std::string_view payload,
                             const std::string& key_pem);

// True when `signature` (raw bytes) is the RS256 signature of `text` by the certificate `der`.
bool VerifyRs256(std::string_view text, std::string_view signature,
                 const std::string& certificate_der);

}  // namespace platform::testing
