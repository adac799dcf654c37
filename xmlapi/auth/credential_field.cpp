#include "xmlapi/auth/credential_field.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/security_manager.h"

namespace xmlapi {

CORE::corestring DecryptCredentialField(std::string_view value) {
  // Sign-in screens carry no session key material, so schemes that need it fail here.
  try {
    return SecurityManager().DecryptEx(value, nullptr);
  } catch (const SecurityException& error) {
    __SysMessage(kLogError, kModule, "SecurityManager::DecryptEx FAILED: %s", error.what());
    return {};
  }
}

CORE::corestring ReadCredentialParam(const CORE::PropertyBag& params, std::string_view name) {
  CORE::corestring value = params.get(name);
  WipeOnExit wipe(value);
  return DecryptCredentialField(value);
}

}  // namespace xmlapi
