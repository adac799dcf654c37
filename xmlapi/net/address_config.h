#pragma once

#include <string>

namespace xmlapi {

// The key under which the agent keeps its address settings and the valid virtual adapters.
inline constexpr const char* kAgentConfigurationKey =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration";

// Which address families the machine reports to clients.
enum class ProtocolUsage {
  kIpv4 = 0,
  kIpv6 = 1,
  kDual4 = 2,  // both, IPv4 preferred when only one family is found
  kDual6 = 3,  // both, IPv6 preferred when only one family is found
};

// The preferred origin of an IPv6 address.
enum class IpOrigin {
  kStatic = 0,    // network part set by hand
  kDynamic = 1,   // network part from DHCP
  kLocal = 2,     // network part from a router advertisement
  kPermHost = 3,  // host part from the link-layer address
  kRandHost = 4,  // random host part
  kNone = 5,      // any origin
};

// The address settings as stored (text), with the defaults below when a value is absent.
struct AddressConfig {
  std::string ip_protocol_usage = "IPv4";
  std::string ip_origin = "Dynamic";
  std::string ip_prefix;  // "address/length" of an IPv4 subnet or IPv6 prefix, or empty
  std::string ip_cache = "true";
  std::string disable_connector_present_check = "false";

  // The current values under kAgentConfigurationKey (a policy value wins), else the defaults.
  static AddressConfig FromRegistry();

  // The settings' meanings; unknown texts give kIpv4 and kNone.
  ProtocolUsage Mode() const;
  IpOrigin Origin() const;
  bool ConnectorPresentCheckDisabled() const;
};

// "IPv4", "IPv6", "Dual4" or "Dual6", the mode's name in log lines.
const char* ProtocolUsageName(ProtocolUsage mode);

}  // namespace xmlapi
