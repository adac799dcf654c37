#include "xmlapi/launch/app_allow_list.h"

#include "platform/registry.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

constexpr const char* kApplicationsKey =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
    "Applications";

// App keys come from the registry and, through application identifiers, from clients: a key
// with a backslash would reach the values of some other key.
bool IsKeyName(std::string_view name) {
  return !name.empty() && name.find('\\') == std::string_view::npos;
}

}  // namespace

std::vector<std::string> ListPublishedApplicationKeys() {
  std::vector<std::string> keys;
  if (platform::Registry().ListSubkeys(kApplicationsKey, &keys) != 0) keys.clear();
  return keys;
}

CORE::corestring ReadPublishedApplicationValue(std::string_view app_key, std::string_view name,
                                               std::string_view fallback) {
  CORE::corestring value(fallback);
  if (!IsKeyName(app_key)) return value;
  const std::string path =
      std::string(kApplicationsKey) + "\\" + std::string(app_key) + "\\" + std::string(name);
  value.readRegistry(path, fallback);
  return value;
}

bool FileAppLaunchEnabled() { return ReadXmlApiSetting("fileAppLaunchEnabled", "").toBool(); }

}  // namespace xmlapi
