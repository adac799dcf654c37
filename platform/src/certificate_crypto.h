#pragma once

// Certificate and key helpers over OpenSSL that the certificate store needs besides the public
// calls of cert_store.h.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::internal {

// Checks that `pem` holds an unencrypted private key belonging to the certificate `der` and
// writes it as unencrypted PKCS#8 PEM; 87 when it is no such key, 13 when `der` does not parse.
uint32_t NormalizePrivateKey(const std::vector<uint8_t>& der, const std::string& pem,
                             std::string* pkcs8);

}  // namespace platform::internal
