/*
 * Speaks to the security authority's cloud package. Initialize connects and looks up two package
 * ids. GetDeviceNonce and GetCredentialBlob build JSON requests that Call serialises, frames with
 * BuildCloudApRequest, sends and parses. LogonWithCredentialBlob logs on through the Negotiate
 * package. Each copy of a request, framed buffer and answer is wiped once no longer needed.
 */
#include "xmlapi/cloud/cloud_ap_lsass.h"

#include <openssl/crypto.h>

#include <cstring>
#include <limits>
#include <string>

#include "platform/cloud_authority.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

using Json = nlohmann::json;

constexpr uint32_t kCallDeviceNonce = 9;
constexpr uint32_t kCallAssertionToBlob = 10;
constexpr const char* kLogonOrigin = "Terminal Services API";
// The payload is followed by room the package may read past its declared end.
constexpr size_t kRequestOverhead = platform::kCloudApHeaderSize + 3;
constexpr const char* kZeroGuid = "00000000-0000-0000-0000-000000000000";

template <typename Bytes>
void Wipe(Bytes& bytes) {
  // Cleanses before clearing, since clear alone leaves the bytes in memory.
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  bytes.clear();
}

// Restores the "=" padding the package may leave off, then decodes.
std::vector<uint8_t> DecodeAuthBuffer(const std::string& text) {
  CORE::corestring padded(text);
  // Pads to a multiple of four. A 10-character text gets (4 - 2) % 4 = 2 "=" characters; a
  // 12-character one gets none, because the outer % 4 turns 4 into 0.
  padded.append((4 - padded.size() % 4) % 4, '=');
  std::vector<uint8_t> blob = padded.base64Decode();
  padded.clearAndWipe();
  return blob;
}

}  // namespace

EntraResult BuildCloudApRequest(std::string_view payload, std::vector<uint8_t>* buffer) {
  const size_t length = payload.size();
  // Comparing against max minus the overhead keeps the sum on the next line from wrapping.
  if (length > std::numeric_limits<size_t>::max() - kRequestOverhead) {
    return FailLog("Request size calculation overflow", kEntraOverflow);
  }
  if (length + kRequestOverhead > std::numeric_limits<uint32_t>::max()) {
    return FailLog("Request size exceeds DWORD maximum", kEntraOverflow);
  }
  const uint32_t type = platform::kCloudApMessageType;
  const uint32_t payload_length = static_cast<uint32_t>(length);
  // Zero-filled, so the bytes after the payload are zero. Fields then go at offsets 0, 4 and 20,
  // and the payload at kCloudApHeaderSize.
  buffer->assign(length + kRequestOverhead, 0);
  std::memcpy(buffer->data(), &type, sizeof type);
  std::memcpy(buffer->data() + 4, platform::kCloudApPluginGuid,
              sizeof platform::kCloudApPluginGuid);
  std::memcpy(buffer->data() + 20, &payload_length, sizeof payload_length);
  std::memcpy(buffer->data() + platform::kCloudApHeaderSize, payload.data(), length);
  return kEntraOk;
}

EntraResult CloudApHelperLsass::Initialize(const CORE::corestring& correlation_id) {
  platform::CloudAuthority& authority = platform::CloudAuthorityService();
  if (uint32_t error = authority.Connect(); error != 0) {
    return FailLog("LsaConnectUntrusted failed", EntraResultFromError(error));
  }
  if (uint32_t error = authority.LookupAuthenticationPackage("CloudAP", &cloud_ap_package_);
      error != 0) {
    return FailLog("LsaLookupAuthenticationPackage(CloudAp) failed", EntraResultFromError(error));
  }
  if (uint32_t error = authority.LookupAuthenticationPackage("Negotiate", &negotiate_package_);
      error != 0) {
    return FailLog("LsaLookupAuthenticationPackage(Nego) failed", EntraResultFromError(error));
  }
  // An empty id becomes the all-zero GUID, so every request carries one.
  correlation_id_ = correlation_id.empty() ? CORE::corestring(kZeroGuid) : correlation_id;
  // Set only after all three steps succeed; until then Call and the logon refuse to run.
  initialized_ = true;
  return kEntraOk;
}

EntraResult CloudApHelperLsass::GetDeviceNonce(CORE::corestring* nonce) {
  nonce->clear();
  Json request = {{"call", kCallDeviceNonce}, {"correlationId", correlation_id_}};
  Json reply;
  if (EntraResult hr = Call(request, &reply); hr != kEntraOk) return hr;
  auto it = reply.find("ts_nonce");
  // A missing, non-string or empty "ts_nonce" all count as invalid data, and the nonce stays
  // cleared.
  if (it == reply.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return FailLog("CloudAP Nonce is INVALID", kEntraInvalidData);
  }
  *nonce = it->get<std::string>();
  return kEntraOk;
}

EntraResult CloudApHelperLsass::GetCredentialBlob(const CORE::corestring& assertion,
                                                  const CORE::corestring& /*resource_uri*/,
                                                  std::vector<uint8_t>* blob) {
  blob->clear();
  if (assertion.empty()) return FailLog("Empty RDP Assertion", kEntraInvalidArg);
  Json inner = {{"rdp_assertion", static_cast<const std::string&>(assertion)}};
  Json request = {{"call", kCallAssertionToBlob},
                  {"payload", inner.dump()},
                  {"correlationId", correlation_id_}};
  // The assertion now also lives in the "payload" string, which Call wipes after serialising.
  Wipe(inner["rdp_assertion"].get_ref<std::string&>());
  Json reply;
  EntraResult hr = Call(request, &reply);
  if (hr != kEntraOk) return hr;
  auto it = reply.find("authbuffer");
  // A missing or non-string "authbuffer", or text that decodes to nothing, leaves the blob empty,
  // which fails below.
  if (it != reply.end() && it->is_string()) {
    *blob = DecodeAuthBuffer(it->get_ref<const std::string&>());
    Wipe(it->get_ref<std::string&>());
  }
  if (blob->empty()) return FailLog("authBuffer empty (unknown error)", kEntraFail);
  return kEntraOk;
}

EntraResult CloudApHelperLsass::LogonWithCredentialBlob(const std::vector<uint8_t>& blob,
                                                        platform::TokenHandle* token) {
  token->reset();
  if (blob.empty()) return FailLog("Empty credblob passed", kEntraInvalidArg);
  if (blob.size() > std::numeric_limits<uint32_t>::max()) {
    return FailLog("Credential blob size exceeds ULONG maximum", kEntraOverflow);
  }
  if (!initialized_) return FailLog("CloudApHelper not initialized", kEntraFail);
  uint32_t sub_status = 0;
  std::string refusal;
  uint32_t status = platform::CloudAuthorityService().LogonUser(
      kLogonOrigin, platform::kNetworkLogon, negotiate_package_, blob, token, &sub_status,
      &refusal);
  // Logged before the status checks, so a refusal text shows even on success.
  if (!refusal.empty()) {
    __SysMessage(kLogWarn, kModule, "[EntraAuth] Cloud logon refused: %s", refusal.c_str());
  }
  if (status != 0) return FailLog("LsaLogonUser failed (status)", EntraResultFromError(status));
  if (sub_status != 0) {
    return FailLog("LsaLogonUser failed (subStatus)", EntraResultFromError(sub_status));
  }
  // Even with both codes zero, a null token is a failure.
  if (*token == nullptr) return FailLog("!hToken", kEntraFail);
  return kEntraOk;
}

EntraResult CloudApHelperLsass::Call(Json& request, Json* reply) {
  if (!initialized_) return FailLog("CloudApHelper not initialized", kEntraFail);
  std::string text = request.dump();
  if (request.contains("payload")) Wipe(request["payload"].get_ref<std::string&>());
  std::vector<uint8_t> buffer;
  EntraResult hr = BuildCloudApRequest(text, &buffer);
  Wipe(text);
  if (hr != kEntraOk) return hr;
  std::vector<uint8_t> answer;
  uint32_t package_status = 0;
  std::string refusal;
  uint32_t status = platform::CloudAuthorityService().CallAuthenticationPackage(
      cloud_ap_package_, buffer, &answer, &package_status, &refusal);
  Wipe(buffer);
  if (!refusal.empty()) {
    __SysMessage(kLogWarn, kModule, "[EntraAuth] CloudAP refused the call: %s", refusal.c_str());
  }
  // When both codes are nonzero, the call status is reported rather than the package's.
  if (status != 0 || package_status != 0) {
    return FailLog("LsaCallAuthenticationPackage",
                   EntraResultFromError(status != 0 ? status : package_status));
  }
  if (answer.empty()) return FailLog("CloudAP response is empty", kEntraFail);
  *reply = Json::parse(answer.begin(), answer.end(), nullptr, false);
  Wipe(answer);
  if (!reply->is_object()) return FailLog("CloudAP response is not a JSON object", kEntraFail);
  return kEntraOk;
}

}  // namespace xmlapi
