#pragma once

// The principal name of a TLS client certificate.

#include <cstdint>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

// Reads the certificate `der` and gives its user principal name, else its e-mail name, else
// an empty text. False (logged) when the bytes are not a certificate.
bool ReadClientCertificateUpn(const std::vector<uint8_t>& der, CORE::corestring* upn);

}  // namespace xmlapi
