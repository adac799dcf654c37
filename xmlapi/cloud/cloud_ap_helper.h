#pragma once

// The platform's cloud authentication operations, reached through one of two paths: the
// terminal-services cloud functions, else the cloud package of the security authority.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/accounts.h"
#include "tellbus/corestring.h"
#include "xmlapi/cloud/entra_result.h"

namespace xmlapi {

class CloudApHelper {
 public:
  virtual ~CloudApHelper() = default;
  // Binds the helper to `correlation_id` (the all-zero GUID when empty) for every later call.
  virtual EntraResult Initialize(const CORE::corestring& correlation_id) = 0;
  virtual EntraResult GetDeviceNonce(CORE::corestring* nonce) = 0;
  // Turns an RDP assertion issued for `resource_uri` into a credential blob, which the caller
  // wipes.
  virtual EntraResult GetCredentialBlob(const CORE::corestring& assertion,
                                        const CORE::corestring& resource_uri,
                                        std::vector<uint8_t>* blob) = 0;
  virtual EntraResult LogonWithCredentialBlob(const std::vector<uint8_t>& blob,
                                              platform::TokenHandle* token) = 0;
};

// The terminal-services path when its functions exist, else the security-authority path while
// LsassCloudApFallbackEnabled allows it. The helper is not initialised yet.
EntraResult CreateCloudApHelper(std::unique_ptr<CloudApHelper>* helper);

}  // namespace xmlapi
