#pragma once

#include <string>
#include <string_view>

namespace platform::internal {

// A yescrypt hash of `password` with a fresh salt at the current cost; empty when libcrypt
// refuses the password (a NUL inside, or too long) or fails.
std::string HashPassword(std::string_view password);

// Whether `password` hashes to `hash`, compared in constant time. An empty `hash` (an account
// without a password) never matches, but costs the same as one that does.
bool VerifyPassword(std::string_view password, const std::string& hash);

// Spends the time of one VerifyPassword, so that a logon of an unknown user costs what a known
// user's does.
void VerifyDummyPassword(std::string_view password);

}  // namespace platform::internal
