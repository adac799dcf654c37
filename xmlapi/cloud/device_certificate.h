#pragma once

// The device certificate of a cloud-joined machine, with which cloud sign-in requests are signed.

#include <cstdint>
#include <string>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

struct DeviceCertificate {
  DeviceCertificate() = default;
  DeviceCertificate(const DeviceCertificate&) = delete;
  DeviceCertificate& operator=(const DeviceCertificate&) = delete;
  ~DeviceCertificate();

  std::vector<uint8_t> der;
  std::string private_key_pem;  // wiped on destruction
};

// The certificate of store "My" whose subject contains `device_id` (case ignored), whose issuer
// is a certificate of store "AAD Token Issuer" named "MS-Organization-P2P-Access", and whose
// RSA private key can be read; false when there is none.
bool FindDeviceCertificate(const CORE::corestring& device_id, DeviceCertificate* certificate);

}  // namespace xmlapi
