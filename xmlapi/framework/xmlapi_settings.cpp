/*
 * Builds full value paths below the plug-in's key and reads them through either the
 * policy-override read or the plain registry read.
 */
#include "xmlapi/framework/xmlapi_settings.h"

#include "xmlapi/framework/module.h"

namespace xmlapi {

// The path is the key, one backslash, then `name` as given, so a subkey inside `name` passes
// through unchanged.
std::string XmlApiValuePath(std::string_view name) {
  std::string path(kXmlApiKey);
  path += '\\';
  path += name;
  return path;
}

CORE::corestring ReadXmlApiSetting(std::string_view name, std::string_view fallback) {
  return CORE::corestring().readRegistryPolicyOverride(XmlApiValuePath(name), fallback);
}

CORE::corestring ReadXmlApiSettingPlain(std::string_view name, std::string_view fallback) {
  return CORE::corestring().readRegistry(XmlApiValuePath(name), fallback);
}

}  // namespace xmlapi
