/*
 * Chooses the CloudApHelper implementation. WtsCloudAuthAvailable always returns false, so a
 * helper is made only when the fallback policy reads as true.
 */
#include "xmlapi/cloud/cloud_ap_helper.h"

#include <mutex>

#include "tellbus/log.h"
#include "xmlapi/cloud/cloud_ap_lsass.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

constexpr const char* kFallbackSwitchPath =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\LsassCloudApFallbackEnabled";

// This platform has no terminal-services cloud functions; the look-up is reported once.
bool WtsCloudAuthAvailable() {
  static std::once_flag reported;
  std::call_once(reported, [] {
    __SysMessage(kLogInfo, kModule, "[EntraAuth] WTS CloudAuth APIs NOT available");
  });
  return false;
}

// Read once per process.
bool LsassFallbackEnabled() {
  // A function-local static: the setting is read on first use, and later registry changes matter
  // only to a new process.
  static const bool enabled =
      CORE::corestring().readRegistryPolicyOverride(kFallbackSwitchPath, "true").toBool();
  return enabled;
}

}  // namespace

EntraResult CreateCloudApHelper(std::unique_ptr<CloudApHelper>* helper) {
  // Reset first, so failure leaves a null helper.
  helper->reset();
  if (!WtsCloudAuthAvailable() && !LsassFallbackEnabled()) {
    return FailLog("CloudAp LSASS fallback disabled", kEntraNotSupported);
  }
  *helper = std::make_unique<CloudApHelperLsass>();
  return kEntraOk;
}

}  // namespace xmlapi
