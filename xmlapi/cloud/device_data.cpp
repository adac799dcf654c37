/*
 * Collects what a cloud sign-in request states about this machine. It checks the sign-in
 * conditions, gets a fresh nonce from the cloud authentication package, reads the device id and
 * finds the device certificate for that id. Each failure is logged and ends the call with its
 * code.
 */
#include "xmlapi/cloud/device_data.h"

#include <memory>

#include "platform/machine_facts.h"
#include "tellbus/log.h"
#include "xmlapi/cloud/cloud_ap_helper.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// Helper failures pass through unchanged; only an empty nonce gets a code of its own.
EntraResult GetDeviceNonce(const CORE::corestring& correlation_id, CORE::corestring* nonce) {
  std::unique_ptr<CloudApHelper> helper;
  if (EntraResult hr = CreateCloudApHelper(&helper); hr != kEntraOk) return hr;
  if (EntraResult hr = helper->Initialize(correlation_id); hr != kEntraOk) return hr;
  if (EntraResult hr = helper->GetDeviceNonce(nonce); hr != kEntraOk) return hr;
  if (nonce->empty()) return FailLog("Device nonce is empty", kEntraInvalidData);
  return kEntraOk;
}

}  // namespace

EntraResult GetDeviceAadAuthData(const CORE::corestring& correlation_id, DeviceAadAuthData* data) {
  // The plug-in's own setting is not required here, and conditions remembered earlier are reused.
  if (!IsEntraAuthEnabled(kCloudDeviceJoined | kCloudDeviceNonce | kCloudAgentSetting, false)) {
    return FailLog("EntraAuth is not enabled on this device", kEntraNotSupported);
  }
  if (EntraResult hr = GetDeviceNonce(correlation_id, &data->nonce); hr != kEntraOk) return hr;
  // The id is read again here, not taken from the remembered condition, and the certificate search
  // depends on it.
  data->device_id = platform::CloudDeviceId();
  if (data->device_id.empty()) return FailLog("DeviceId is empty", kEntraNotFound);
  __SysMessage(kLogDebug, kModule,
               "[EntraAuth] EntraAuth::GetDeviceIdAndNonce: deviceId=%s, hasNonce=%s, "
               "enabled=True)",
               data->device_id.c_str(), data->nonce.empty() ? "False" : "True");
  if (!FindDeviceCertificate(data->device_id, &data->certificate)) {
    __SysMessage(kLogError, kModule,
                 "[EntraAuth] EntraAuth::GetDeviceAadAuthData: IsP2PCertAvailable is FALSE");
    return kEntraNotFound;
  }
  if (data->certificate.der.empty()) {
    __SysMessage(kLogError, kModule,
                 "[EntraAuth] EntraAuth::GetDeviceAadAuthData: certData container is empty.");
    return kEntraNotFound;
  }
  return kEntraOk;
}

}  // namespace xmlapi
