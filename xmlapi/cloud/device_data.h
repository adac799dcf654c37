#pragma once

// What a cloud sign-in request says about this machine: its device id, a fresh device nonce and
// its device certificate.

#include "tellbus/corestring.h"
#include "xmlapi/cloud/device_certificate.h"
#include "xmlapi/cloud/entra_result.h"

namespace xmlapi {

struct DeviceAadAuthData {
  CORE::corestring device_id;
  CORE::corestring nonce;
  DeviceCertificate certificate;
};

// Fills *data for a request with `correlation_id`; fails when cloud sign-in is not possible on
// this machine (not joined, no nonce, switched off) or any item is missing.
EntraResult GetDeviceAadAuthData(const CORE::corestring& correlation_id, DeviceAadAuthData* data);

}  // namespace xmlapi
