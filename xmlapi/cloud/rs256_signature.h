#pragma once

// RSASSA-PKCS1-v1_5 with SHA-256 through OpenSSL.

#include <string>
#include <string_view>

#include "xmlapi/cloud/entra_result.h"

namespace xmlapi {

// Signs `text` with the RSA key `private_key_pem` (PKCS#8 or traditional PEM).
EntraResult SignRs256(const std::string& private_key_pem, std::string_view text,
                      std::string* signature);

}  // namespace xmlapi
