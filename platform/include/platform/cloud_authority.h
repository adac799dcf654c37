#pragma once

// The security authority's side of cloud sign-in: the cloud authentication package ("CloudAP")
// and the logon with the credential it hands out ("Negotiate"). Every call returns a Windows
// error number (0 success) and is thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accounts.h"

namespace platform {

// A request to the cloud package: message type (4 bytes), plug-in GUID (16), payload length n
// (4, little-endian), then the payload, a JSON object as UTF-8 text.
inline constexpr uint32_t kCloudApMessageType = 2;
inline constexpr size_t kCloudApHeaderSize = 24;
// {B16898C6-A148-4967-9171-64D755DA8520} in its memory layout.
inline constexpr uint8_t kCloudApPluginGuid[16] = {0xC6, 0x98, 0x68, 0xB1, 0x48, 0xA1, 0x67, 0x49,
                                                   0x91, 0x71, 0x64, 0xD7, 0x55, 0xDA, 0x85, 0x20};
inline constexpr uint32_t kNetworkLogon = 3;
// The store whose certificates sign the RDP assertions the package accepts.
inline constexpr const char* kCloudTokenIssuerStore = "Cloud Token Issuer";

class CloudAuthority {
 public:
  virtual ~CloudAuthority() = default;

  // Opens the connection; 50 when there is no security authority to talk to.
  virtual uint32_t Connect() = 0;
  // "CloudAP" or "Negotiate" (case ignored) to a package number; 1364 for any other name.
  virtual uint32_t LookupAuthenticationPackage(std::string_view name, uint32_t* package) = 0;
  // One call of the cloud package. The call's own status is returned; the package's verdict is
  // *package_status, with *refusal saying why in words that never hold the request's secrets.
  // *reply is the package's answer (a JSON object as UTF-8 text) when both are 0.
  virtual uint32_t CallAuthenticationPackage(uint32_t package, const std::vector<uint8_t>& request,
                                             std::vector<uint8_t>* reply, uint32_t* package_status,
                                             std::string* refusal) = 0;
  // Logs on with the authentication data of `package`; *token on success. *refusal as above.
  virtual uint32_t LogonUser(std::string_view origin_name, uint32_t logon_type, uint32_t package,
                             const std::vector<uint8_t>& authentication_data, TokenHandle* token,
                             uint32_t* sub_status, std::string* refusal) = 0;
};

// The stand-in of the cloud package over this process's certificate stores, accounts, machine
// facts and clock. Call 9 hands out a device nonce (only on a machine joined as a device) that
// lives 600 s; call 10 turns an RDP assertion into a credential blob: a compact JWS signed RS256
// by a certificate of kCloudTokenIssuerStore, whose payload names a cloud account ("upn"), the
// resource URI with the device id ("aud"), an unused live nonce of call 9 ("nonce", spent by
// this call) and a future "exp". A blob logs its account on once within 60 s. Refusals are the
// package status 1326.
std::shared_ptr<CloudAuthority> NewCloudAuthority();

// A machine without a security authority: Connect answers 50.
std::shared_ptr<CloudAuthority> NewAbsentCloudAuthority();

// The authority this process uses; until set, NewCloudAuthority(). Set at start-up or in tests
// before other threads use it.
CloudAuthority& CloudAuthorityService();
void SetCloudAuthority(std::shared_ptr<CloudAuthority> authority);

// "ms-device-service://" + CloudResourceHostPath(), then "/id/" + CloudDeviceId() when
// `with_device_id`: the name of the cloud application the assertions are issued for.
std::string CloudResourceUri(bool with_device_id);

}  // namespace platform
