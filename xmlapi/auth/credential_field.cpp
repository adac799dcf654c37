#include "xmlapi/auth/credential_field.h"

#include <strings.h>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/protect/security_manager.h"

namespace xmlapi {
namespace {

constexpr const char* kCredentialParams[] = {"password", "oldPassword", "newPassword1",
                                             "newPassword2"};

bool IsCredentialParam(const CORE::corestring& name) {
  for (const char* credential : kCredentialParams) {
    if (strcasecmp(name.c_str(), credential) == 0) return true;
  }
  return false;
}

}  // namespace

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

void WipeCredentialParams(CORE::PropertyBag& params) {
  for (const char* name : kCredentialParams) params.removeAndWipe(name);
}

void WipeCredentialParamElements(const CORE::PropertyBag& params_element) {
  CORE::PropertyBag param;
  for (size_t cursor = params_element.getNextBag("param", param, 0); cursor != 0;
       cursor = params_element.getNextBag("param", param, cursor)) {
    if (!IsCredentialParam(param.get("name"))) continue;
    if (CORE::PropertyBag* values = param.getBagPtr("values")) values->removeAndWipe("value");
  }
}

}  // namespace xmlapi
