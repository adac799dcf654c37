/*
 * Builds the signed cloud sign-in request. It gathers the device id, nonce and certificate, copies
 * them with the caller's ids into the request fields, and signs the message with the certificate's
 * key through SignRs256.
 */
#include "xmlapi/cloud/device_data.h"
#include "xmlapi/cloud/entra_auth.h"
#include "xmlapi/cloud/entra_auth_message.h"
#include "xmlapi/cloud/rs256_signature.h"

namespace xmlapi {

EntraResult BuildEntraAuthRequest(uint64_t request_id, const CORE::corestring& broker_sid,
                                  const CORE::corestring& correlation_id,
                                  CORE::corestring* auth_data) {
  auth_data->clear();
  DeviceAadAuthData device;
  if (GetDeviceAadAuthData(correlation_id, &device) != kEntraOk) {
    // Every cause of failure is reported as kEntraFail.
    return FailLog("RPC failed due to failure to fetch DeviceID and/or device nonce", kEntraFail);
  }
  EntraAuthRequestFields fields;
  fields.request_id = request_id;
  fields.device_id = device.device_id;
  fields.device_nonce = device.nonce;
  fields.correlation_id = correlation_id;
  fields.broker_sid = broker_sid;
  fields.p2p_certificate = device.certificate.der;
  const std::string& key_pem = device.certificate.private_key_pem;
  std::string message;
  // The lambda refers to the key held in device, which lives until this function returns and is
  // wiped by its destructor.
  EntraResult hr = BuildEntraAuthRequestMessage(
      fields,
      [&key_pem](std::string_view text, std::string* signature) {
        return SignRs256(key_pem, text, signature);
      },
      &message);
  if (hr == kEntraOk) *auth_data = message;
  return hr;
}

}  // namespace xmlapi
