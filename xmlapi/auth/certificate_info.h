#pragma once

// What the service reads of a client's certificate: the user principal name it names its owner
// with, and a diagnostic dump.

#include <cstdint>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

// The certificate's user principal name (subject alternative name other-name), else its e-mail
// name; "" (logged as a warning) when it has neither or `der` is no certificate.
CORE::corestring getCertificateUpn(const std::vector<uint8_t>& der);

// Writes the certificate's version, algorithms, names, validity, UPN and extensions to the log
// at trace level; nothing when trace logging is off.
void logCertificateInfo(const std::vector<uint8_t>& der);

}  // namespace xmlapi
