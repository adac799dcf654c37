/*
 * Turns the address chosen by GetInterfaceAddressesInternal into text for a requested family. The
 * settings come from the caller or, when none are given, from AddressConfig::FromRegistry on each
 * call. Filter prefers the IPv6 address over the IPv4 one and returns the first that the family,
 * the mode and text conversion all allow.
 */
#include "xmlapi/net/ip_address_filtered.h"

#include "platform/error.h"
#include "platform/ip_address.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/net/interface_selection.h"

namespace xmlapi {
namespace {

// kAfUnspec accepts either family.
bool Wants(uint16_t asked, uint16_t family) {
  return asked == platform::kAfUnspec || asked == family;
}

// The text of `address`, or false (logged) when it cannot be written.
bool ToText(const platform::IpAddress& address, std::string* text) {
  if (uint32_t error = platform::IpAddressToText(address, text)) {
    __SysMessage(kLogError, kModule,
                 "util::WinInet::GetIpAddress(): WSAAddressToString failed with error %s",
                 platform::FormatError(error).c_str());
    return false;
  }
  return true;
}

std::string Filter(const AddressConfig& config, uint16_t family) {
  ProtocolUsage mode = config.Mode();
  __SysMessage(kLogTrace, kModule, "util::WinInet::GetIpAddressFiltered(): + (%hu): mode=%s",
               family, ProtocolUsageName(mode));
  platform::IpAddress ipv4;
  platform::IpAddress ipv6;
  if (!GetInterfaceAddressesInternal(config, &ipv4, &ipv6, nullptr)) {
    __SysMessage(kLogError, kModule,
                 "util::WinInet::GetInterfaceAddresses(): couldn't found address.");
    // An empty string covers both a failed selection and an address of the wrong family.
    return "";
  }
  std::string text;
  // If IPv6 is not wanted or its text cannot be written, the IPv4 address is still tried.
  if (ipv6.IsSet() && Wants(family, platform::kAfInet6) && mode != ProtocolUsage::kIpv4 &&
      ToText(ipv6, &text)) {
    return text;
  }
  if (ipv4.IsSet() && Wants(family, platform::kAfInet) && mode != ProtocolUsage::kIpv6 &&
      ToText(ipv4, &text)) {
    return text;
  }
  return "";
}

}  // namespace

std::string GetIpAddressFiltered(const AddressConfig* config, uint16_t family) {
  if (config != nullptr) return Filter(*config, family);
  return Filter(AddressConfig::FromRegistry(), family);
}

}  // namespace xmlapi
