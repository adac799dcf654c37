#include "xmlapi/launch/external_ports.h"

#include <charconv>
#include <string>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

// The leading decimal number of `text`, 0 when it starts with none.
int LeadingNumber(std::string_view text) {
  int number = 0;
  std::from_chars(text.data(), text.data() + text.size(), number);
  return number;
}

// A listener's name comes from the agent. A registry path splits at its last backslash, so a name
// holding one would read a value of some other key instead of this listener's port setting.
bool CanNamePortSetting(const CORE::corestring& name) {
  if (name.find('\\') == std::string::npos) return true;
  __SysMessage(kLogWarn, kModule, "Listener name \"%s\" cannot name a port setting", name.c_str());
  return false;
}

}  // namespace

CORE::corestring ApplyPlusPortRule(const CORE::corestring& value, int host_port) {
  size_t plus = value.find('+');
  if (plus == std::string::npos) return value;
  int offset = LeadingNumber(std::string_view(value).substr(plus + 1));
  return CORE::corestring(std::to_string(static_cast<int64_t>(host_port) + offset));
}

CORE::corestring ReadExternalPort(std::string_view setting, std::string_view label, int host_port) {
  CORE::corestring port = ReadXmlApiSetting(setting, "");
  if (port.empty()) return port;
  std::string name(label);
  __SysMessage(kLogInfo, kModule, "External %s port = %s", name.c_str(), port.c_str());
  if (port.find('+') == std::string::npos) return port;
  port = ApplyPlusPortRule(port, host_port);
  __SysMessage(kLogInfo, kModule, "Modified External %s port = %s", name.c_str(), port.c_str());
  return port;
}

CORE::corestring ReadListenerPortSetting(const CORE::corestring& name) {
  if (!CanNamePortSetting(name)) return {};
  return ReadXmlApiSetting("External" + name + "Port", "");
}

}  // namespace xmlapi
