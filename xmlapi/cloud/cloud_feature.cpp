/*
 * Decides whether cloud sign-in may be offered by checking up to four condition bits. Each bit
 * found true is remembered in one process-wide mask guarded by a mutex. IsEntraAuthEnabled walks
 * the requested bits in order and calls Holds only for bits not yet remembered. Holds reads the
 * device id, the registry or the plug-in settings, or calls the swappable nonce probe.
 */
#include "xmlapi/cloud/cloud_feature.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/machine_facts.h"
#include "tellbus/corestring.h"
#include "xmlapi/cloud/cloud_ap_helper.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

constexpr const char* kAgentCloudSwitchPath =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\RdsAadAuthEnabled";

// Asks the cloud authentication package itself; its failures are logged where they arise.
bool CloudPackageHandsOutNonce() {
  std::unique_ptr<CloudApHelper> helper;
  CORE::corestring nonce;
  return CreateCloudApHelper(&helper) == kEntraOk && helper->Initialize("") == kEntraOk &&
         helper->GetDeviceNonce(&nonce) == kEntraOk && !nonce.empty();
}

// Atomic so that a test swapping the probe does not race with Holds reading it.
std::atomic<DeviceNonceProbe> g_nonce_probe{CloudPackageHandsOutNonce};

struct Shared {
  std::mutex mutex;
  uint32_t found = 0;  // conditions found true; guarded by mutex
};

Shared& State() {
  static Shared shared;
  return shared;
}

bool Holds(uint32_t condition) {
  switch (condition) {
    case kCloudDeviceJoined:
      return !platform::CloudDeviceId().empty();
    case kCloudDeviceNonce:
      return g_nonce_probe.load()();
    case kCloudAgentSetting:
      return CORE::corestring().readRegistryPolicyOverride(kAgentCloudSwitchPath, "true").toBool();
    case kCloudXmlApiSetting:
      return ReadXmlApiSetting("RdsAadAuthEnabled", "false").toBool();
    default:
      return false;
  }
}

}  // namespace

// Probes run while the lock is held, so concurrent callers wait for each other. Example: with
// found=1 and conditions=7, only bits 2 and 4 are probed.
bool IsEntraAuthEnabled(uint32_t conditions, bool reset) {
  Shared& shared = State();
  std::lock_guard lock(shared.mutex);
  if (reset) shared.found = 0;
  for (uint32_t condition :
       {kCloudDeviceJoined, kCloudDeviceNonce, kCloudAgentSetting, kCloudXmlApiSetting}) {
    if ((conditions & condition) == 0 || (shared.found & condition) != 0) continue;
    // A failure returns at once and is not recorded, but bits recorded earlier in this loop stay
    // recorded.
    if (!Holds(condition)) return false;
    shared.found |= condition;
  }
  // Bits outside the four are never recorded, so a mask that holds one yields false.
  return (shared.found & conditions) == conditions;
}

void SetDeviceNonceProbeForTest(DeviceNonceProbe probe) {
  g_nonce_probe.store(probe != nullptr ? probe : CloudPackageHandsOutNonce);
}

}  // namespace xmlapi
