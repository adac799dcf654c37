#pragma once

// The cloud package of the security authority: each operation is one call of the package with
// a JSON request, or one logon with the credential blob it handed out.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "xmlapi/cloud/cloud_ap_helper.h"

namespace xmlapi {

// The request buffer of one package call: message type 2, the plug-in GUID, the payload length
// and the payload, followed by three zero bytes so that the length the call is given, payload
// length + 27, covers only bytes of the buffer.
EntraResult BuildCloudApRequest(std::string_view payload, std::vector<uint8_t>* buffer);

class CloudApHelperLsass : public CloudApHelper {
 public:
  EntraResult Initialize(const CORE::corestring& correlation_id) override;
  EntraResult GetDeviceNonce(CORE::corestring* nonce) override;
  EntraResult GetCredentialBlob(const CORE::corestring& assertion,
                                const CORE::corestring& resource_uri,
                                std::vector<uint8_t>* blob) override;
  EntraResult LogonWithCredentialBlob(const std::vector<uint8_t>& blob,
                                      platform::TokenHandle* token) override;

 private:
  // One call of the cloud package; the request and every copy of it are wiped afterwards.
  EntraResult Call(nlohmann::json& request, nlohmann::json* reply);

  CORE::corestring correlation_id_;
  uint32_t cloud_ap_package_ = 0;
  uint32_t negotiate_package_ = 0;
  bool initialized_ = false;
};

}  // namespace xmlapi
