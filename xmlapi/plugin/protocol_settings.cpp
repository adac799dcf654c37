/*
 * Turns the stored setting texts, a policy value, the web server root and the machine's join state
 * into the handler's process settings, with defaults for zero or out-of-range values.
 */
#include "xmlapi/plugin/protocol_settings.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/environment.h"
#include "platform/machine_facts.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

constexpr uint16_t kDefaultHttpsPort = 443;
constexpr const char* kInstallLogName = "XmlApiInstall";

std::string WebClientIndex(const std::string& root) {
  std::string path = platform::ExpandEnvironmentStrings(root);
  // The separator is added only when missing: a root "/srv/www" and a root "/srv/www/" both give
  // "/srv/www/portal/webclient/index.html".
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kWebClientIndexPath;
}

}  // namespace

uint16_t HttpsPortFromText(const CORE::corestring& text) {
  // Only the low 16 bits count: "70000" gives 4464, "65536" gives 0 and so 443, and "-1" gives
  // 65535.
  const auto port = static_cast<uint16_t>(static_cast<uint32_t>(text.toInt(0)) & 0xFFFF);
  return port == 0 ? kDefaultHttpsPort : port;
}

int CertAuthModeFromText(const CORE::corestring& text) {
  const int mode = text.toInt(0);
  // E.g. "3" or "-1" is logged and becomes 0.
  if (mode >= 0 && mode <= 2) return mode;
  __SysMessage(kLogWarn, kModule, "Invalid x509CertAuth value, setting to Disabled");
  return 0;
}

bool WebClientInstalled() {
  const CORE::corestring root = CORE::corestring().readRegistry(kWebServerRootPath, "");
  if (root.empty()) {
    __SysMessage(kLogInfo, kModule,
                 "%s: IIS isn't installed. Assuming that the web client is not installed.",
                 kInstallLogName);
    return false;
  }
  const std::string index = WebClientIndex(root);
  std::error_code ignored;
  // The error_code form reports a missing or unreadable path as false instead of throwing.
  const bool exists = std::filesystem::is_regular_file(index, ignored);
  __SysMessage(kLogInfo, kModule, "%s: Web client path %s at expected path '%s'.", kInstallLogName,
               exists ? "exists" : "doesn't exist", index.c_str());
  return exists;
}

ProcessSettings ReadProtocolSettings() {
  ProcessSettings settings;
  settings.https_port = HttpsPortFromText(ReadXmlApiSetting("httpsPortNumber", "443"));
  settings.apps_enabled = ReadXmlApiSetting("appsEnabled", "true").toBool();
  settings.allow_collaboration =
      CORE::corestring().readRegistryPolicyOverride(kAllowCollaborationPath, "false").toBool();
  settings.web_client_installed = WebClientInstalled();
  // The join state is a machine fact that cannot fail to read; empty means a workgroup.
  settings.domain_joined = !platform::JoinedDomain().empty();
  settings.x509_ssl_cert_auth = ReadXmlApiSetting("x509SSLCertAuth", "false").toBool();
  settings.x509_cert_auth = CertAuthModeFromText(ReadXmlApiSetting("x509CertAuth", "0"));
  return settings;
}

}  // namespace xmlapi
