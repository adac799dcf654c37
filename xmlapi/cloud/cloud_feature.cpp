#include "xmlapi/cloud/cloud_feature.h"

#include <atomic>
#include <mutex>

#include "platform/machine_facts.h"
#include "tellbus/corestring.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

constexpr const char* kAgentCloudSwitchPath =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\RdsAadAuthEnabled";

// The platform has no cloud authentication package yet (its stand-in is absent by default), so
// no device nonce can be had and the condition never holds unless a test installs a probe.
bool NoCloudAuthenticationPackage() { return false; }

std::atomic<DeviceNonceProbe> g_nonce_probe{NoCloudAuthenticationPackage};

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

bool IsEntraAuthEnabled(uint32_t conditions, bool reset) {
  Shared& shared = State();
  std::lock_guard lock(shared.mutex);
  if (reset) shared.found = 0;
  for (uint32_t condition :
       {kCloudDeviceJoined, kCloudDeviceNonce, kCloudAgentSetting, kCloudXmlApiSetting}) {
    if ((conditions & condition) == 0 || (shared.found & condition) != 0) continue;
    if (!Holds(condition)) return false;
    shared.found |= condition;
  }
  return (shared.found & conditions) == conditions;
}

void SetDeviceNonceProbeForTest(DeviceNonceProbe probe) {
  g_nonce_probe.store(probe != nullptr ? probe : NoCloudAuthenticationPackage);
}

}  // namespace xmlapi
