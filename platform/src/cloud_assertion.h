#pragma once

// The signature check of an RDP assertion: a compact JWS (header.payload.signature, URL-alphabet
// Base64 without padding) signed RS256 by a certificate of the "Cloud Token Issuer" store.

#include <string>
#include <string_view>

namespace platform::internal {

// The assertion's decoded payload text when its header names RS256 and its signature verifies
// with the public key of a certificate of the store that is valid now; false with *reason
// otherwise.
bool VerifyCloudAssertion(std::string_view assertion, std::string* payload, std::string* reason);

}  // namespace platform::internal
