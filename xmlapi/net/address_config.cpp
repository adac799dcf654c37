/*
 * Reads the agent's address settings as text and interprets them on demand. FromRegistry starts
 * from the struct's defaults and passes each default as the fallback, so an absent value keeps its
 * default. Mode, Origin and ConnectorPresentCheckDisabled turn the stored text into enums or a
 * bool each time they are called, matching names without regard to case.
 */
#include "xmlapi/net/address_config.h"

#include <string>
#include <string_view>

#include "tellbus/corestring.h"
#include "xmlapi/framework/text_compare.h"

namespace xmlapi {
namespace {

using internal::EqualsNoCase;

std::string ReadSetting(const char* name, const std::string& fallback) {
  std::string path = std::string(kAgentConfigurationKey) + "\\" + name;
  // The path is the configuration key plus a backslash and the value name; `fallback` comes back
  // when nothing is stored.
  return CORE::corestring().readRegistryPolicyOverride(path, fallback);
}

}  // namespace

AddressConfig AddressConfig::FromRegistry() {
  AddressConfig config;
  config.ip_protocol_usage = ReadSetting("IpProtocolUsage", config.ip_protocol_usage);
  config.ip_origin = ReadSetting("IpOrigin", config.ip_origin);
  config.ip_prefix = ReadSetting("IpPrefix", config.ip_prefix);
  config.ip_cache = ReadSetting("IpCache", config.ip_cache);
  config.disable_connector_present_check =
      ReadSetting("DisableConnectorPresentCheck", config.disable_connector_present_check);
  return config;
}

// For example "dual6" gives kDual6, while "Dual", "IPv4" or any unknown text falls through to
// kIpv4.
ProtocolUsage AddressConfig::Mode() const {
  if (EqualsNoCase(ip_protocol_usage, "IPv6")) return ProtocolUsage::kIpv6;
  if (EqualsNoCase(ip_protocol_usage, "Dual4")) return ProtocolUsage::kDual4;
  if (EqualsNoCase(ip_protocol_usage, "Dual6")) return ProtocolUsage::kDual6;
  return ProtocolUsage::kIpv4;
}

IpOrigin AddressConfig::Origin() const {
  // The default "Dynamic" matches "DYNAMIC" here because case is ignored.
  static constexpr std::pair<const char*, IpOrigin> kNames[] = {
      {"STATIC", IpOrigin::kStatic},     {"DYNAMIC", IpOrigin::kDynamic},
      {"LOCAL", IpOrigin::kLocal},       {"PERMHOST", IpOrigin::kPermHost},
      {"RANDHOST", IpOrigin::kRandHost},
  };
  for (const auto& [name, origin] : kNames) {
    if (EqualsNoCase(ip_origin, name)) return origin;
  }
  // Unknown text means no preference, so IPv6 selection then takes an address of any origin.
  return IpOrigin::kNone;
}

bool AddressConfig::ConnectorPresentCheckDisabled() const {
  return CORE::corestring(disable_connector_present_check).toBool();
}

const char* ProtocolUsageName(ProtocolUsage mode) {
  switch (mode) {
    case ProtocolUsage::kIpv4:
      return "IPv4";
    case ProtocolUsage::kIpv6:
      return "IPv6";
    case ProtocolUsage::kDual4:
      return "Dual4";
    case ProtocolUsage::kDual6:
      return "Dual6";
  }
  // This is reached only for a value outside the enum's four members.
  return "Dual";
}

}  // namespace xmlapi
