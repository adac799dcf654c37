#pragma once

// Whether cloud identity sign-in may be offered: four conditions, each one bit. A condition found
// true is remembered for the process (until a reset); one found false is checked again next time.

#include <cstdint>

namespace xmlapi {

// The machine is joined to the cloud directory as a device.
inline constexpr uint32_t kCloudDeviceJoined = 1;
// The cloud authentication package hands out a device nonce.
inline constexpr uint32_t kCloudDeviceNonce = 2;
// RdsAadAuthEnabled of the agent (default on).
inline constexpr uint32_t kCloudAgentSetting = 4;
// RdsAadAuthEnabled of this plug-in (default off).
inline constexpr uint32_t kCloudXmlApiSetting = 8;
inline constexpr uint32_t kCloudAllConditions = 15;

// True when every condition bit of `conditions` holds. With `reset` the remembered conditions
// are forgotten first. Conditions are checked in bit order and the check stops at the first that
// fails. Thread-safe.
bool IsEntraAuthEnabled(uint32_t conditions, bool reset);

// Asks the cloud authentication package for a device nonce; true when a non-empty one comes back.
using DeviceNonceProbe = bool (*)();

// Replaces the device nonce probe; null restores the one that asks the cloud package. Tests only.
void SetDeviceNonceProbeForTest(DeviceNonceProbe probe);

}  // namespace xmlapi
