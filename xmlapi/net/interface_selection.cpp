/*
 * Picks one network adapter and returns its IPv4 and/or IPv6 address.
 * GetInterfaceAddressesInternal reads the settings once into a Selection and fetches the adapter
 * list. Walk then visits the adapters in list order. It skips any adapter that is not wired or
 * wireless, is not up, or (unless the check is off) has no connector. For each adapter that
 * counts, one strategy decides: an IPv6 prefix match, an IPv4 subnet match, or the first adapter
 * with the wanted families. The walk stops at the first adapter a strategy accepts; in dual modes
 * with no acceptance, FallBack reports a single-family address remembered during the walk.
 */
#include "xmlapi/net/interface_selection.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/net_adapters.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/net/adapter_list.h"
#include "xmlapi/net/connector.h"
#include "xmlapi/net/interface_address.h"
#include "xmlapi/net/ip_prefix.h"

namespace xmlapi {
namespace {

using platform::Adapter;
using platform::IpAddress;

// The settings of one selection, read once at its start.
struct Selection {
  ProtocolUsage mode = ProtocolUsage::kIpv4;
  IpOrigin origin = IpOrigin::kNone;
  // False only when the setting turns the connector check off; AdapterCounts then accepts any up
  // adapter of the right type.
  bool check_connector = true;
  // Unset when the setting is empty or does not parse for the mode, so that the ordinary strategy
  // is used.
  std::optional<ConfiguredPrefix> prefix;  // an IPv6 prefix or an IPv4 subnet
};

// What the walk found so far.
struct Found {
  IpAddress ipv4;
  IpAddress ipv6;
  // Only the prefix and subnet strategies set this, so it stays false for ordinary and fallback
  // picks.
  bool by_prefix = false;
  IpAddress only_ipv4;  // the first address of an adapter that had no IPv6 one (dual modes)
  IpAddress only_ipv6;  // the first address of an adapter that had no IPv4 one (dual modes)
};

// The two dual modes differ only in which family FallBack prefers.
bool IsDual(ProtocolUsage mode) {
  return mode == ProtocolUsage::kDual4 || mode == ProtocolUsage::kDual6;
}

Selection ReadSelection(const AddressConfig& config) {
  Selection s;
  s.mode = config.Mode();
  s.origin = config.Origin();
  s.check_connector = !config.ConnectorPresentCheckDisabled();
  // An empty setting means no prefix and is not logged.
  if (config.ip_prefix.empty()) return s;
  ConfiguredPrefix prefix;
  // The mode decides which families are tried: IPv6 unless the mode is kIpv4, then IPv4 unless it
  // is kIpv6.
  if (ParseConfiguredPrefix(config.ip_prefix, s.mode, &prefix)) {
    s.prefix = prefix;
  } else {
    __SysMessage(kLogWarn, kModule,
                 "GetInterfaceAddressesInternal(): Configured subnet \"%s\" does not parse or is "
                 "incompatible with addressing mode %s: ignoring",
                 config.ip_prefix.c_str(), ProtocolUsageName(s.mode));
  }
  return s;
}

// This decides whether the IPv6 prefix strategy runs ahead of the subnet one, and it is also the
// flag passed to GetAllAdapters.
bool UsesIpv6Prefix(const Selection& s) {
  return s.prefix && s.prefix->address.family == platform::kAfInet6;
}

// Physical wired or wireless, up, and with a cable or link (or the check turned off).
bool AdapterCounts(const Adapter& adapter, bool check_connector) {
  if (adapter.type != platform::IfType::kEthernet && adapter.type != platform::IfType::kIeee80211) {
    return false;
  }
  if (adapter.oper_status != platform::OperStatus::kUp) return false;
  return !check_connector || IsConnectorPresent(adapter.index);
}

// Compares length and address exactly, with no masking: a configured prefix matches only an
// adapter prefix of the same length whose address is identical.
bool HasPrefix(const Adapter& adapter, const ConfiguredPrefix& prefix) {
  return std::any_of(adapter.prefixes.begin(), adapter.prefixes.end(),
                     [&](const platform::AdapterPrefix& p) {
                       return p.length == prefix.length && p.address == prefix.address;
                     });
}

// Each Choose* returns true when the adapter ends the walk.
bool ChooseByIpv6Prefix(const Adapter& adapter, const Selection& s, Found* found) {
  // An adapter with the prefix ends the walk even if no address can be read from it.
  if (!HasPrefix(adapter, *s.prefix)) return false;
  getAddressFromInterface(adapter, platform::kAfInet6, s.origin, nullptr, &found->ipv6);
  // IPv4 is read in every mode except kIpv6, with IpOrigin::kNone rather than the configured
  // origin.
  if (s.mode != ProtocolUsage::kIpv6) {
    getAddressFromInterface(adapter, platform::kAfInet, IpOrigin::kNone, nullptr, &found->ipv4);
  }
  found->by_prefix = true;
  return true;
}

bool ChooseBySubnet(const Adapter& adapter, const Selection& s, Found* found) {
  // Passing the subnet makes the lookup the test: the adapter is chosen only when an IPv4 address
  // is found for it.
  if (!getAddressFromInterface(adapter, platform::kAfInet, IpOrigin::kNone, &*s.prefix,
                               &found->ipv4)) {
    return false;
  }
  // IPv6 is added in every mode except kIpv4; if it is missing, the choice still stands.
  if (s.mode != ProtocolUsage::kIpv4) {
    getAddressFromInterface(adapter, platform::kAfInet6, s.origin, nullptr, &found->ipv6);
  }
  found->by_prefix = true;
  return true;
}

// Remembers the first address of each family seen on an adapter that lacked the other one.
void RememberSingleFamily(const Adapter& adapter, const IpAddress& ipv4, const IpAddress& ipv6,
                          Found* found) {
  // Only called when exactly one family was found, so a set IPv4 address means the other family is
  // missing.
  const char* family = ipv4.IsSet() ? "IPv4" : "IPv6";
  __SysMessage(kLogDebug, kModule,
               "GetInterfaceAddressesInternal(): (%u): Interface has only an %s address",
               adapter.index, family);
  // Only the first adapter of each family is kept; later single-family adapters do not replace it.
  if (ipv4.IsSet() && !found->only_ipv4.IsSet()) found->only_ipv4 = ipv4;
  if (ipv6.IsSet() && !found->only_ipv6.IsSet()) found->only_ipv6 = ipv6;
}

bool ChooseOrdinary(const Adapter& adapter, const Selection& s, Found* found) {
  IpAddress ipv4;
  IpAddress ipv6;
  bool want_ipv4 = s.mode != ProtocolUsage::kIpv6;
  bool want_ipv6 = s.mode != ProtocolUsage::kIpv4;
  if (want_ipv4)
    getAddressFromInterface(adapter, platform::kAfInet, IpOrigin::kNone, nullptr, &ipv4);
  if (want_ipv6) getAddressFromInterface(adapter, platform::kAfInet6, s.origin, nullptr, &ipv6);
  // Single-family modes accept the first adapter that yields any address. An adapter that yields
  // nothing writes empty addresses, and the walk goes on.
  if (!IsDual(s.mode)) {
    found->ipv4 = ipv4;
    found->ipv6 = ipv6;
    return ipv4.IsSet() || ipv6.IsSet();
  }
  // Dual modes end the walk only when one adapter has both families.
  if (ipv4.IsSet() && ipv6.IsSet()) {
    found->ipv4 = ipv4;
    found->ipv6 = ipv6;
    return true;
  }
  if (ipv4.IsSet() || ipv6.IsSet()) RememberSingleFamily(adapter, ipv4, ipv6, found);
  return false;
}

// Without an adapter that has both families, a dual mode reports one remembered address: of
// the family it prefers when there is one, else of the other.
void FallBack(ProtocolUsage mode, Found* found) {
  // Example: kDual6 with only_ipv4 set and only_ipv6 unset reports only_ipv4 as found->ipv4. If
  // neither was remembered, chosen is unset and both outputs stay unset.
  bool prefer_ipv6 = mode == ProtocolUsage::kDual6;
  const IpAddress& preferred = prefer_ipv6 ? found->only_ipv6 : found->only_ipv4;
  const IpAddress& other = prefer_ipv6 ? found->only_ipv4 : found->only_ipv6;
  const IpAddress& chosen = preferred.IsSet() ? preferred : other;
  // The address's own family picks the output, because either remembered slot may be the one
  // chosen.
  if (chosen.family == platform::kAfInet) found->ipv4 = chosen;
  if (chosen.family == platform::kAfInet6) found->ipv6 = chosen;
}

bool Walk(const std::vector<Adapter>& adapters, const Selection& s, Found* found) {
  for (const Adapter& adapter : adapters) {
    if (!AdapterCounts(adapter, s.check_connector)) continue;
    bool chosen = UsesIpv6Prefix(s) ? ChooseByIpv6Prefix(adapter, s, found)
                  : s.prefix        ? ChooseBySubnet(adapter, s, found)
                                    : ChooseOrdinary(adapter, s, found);
    if (chosen) return true;
  }
  return false;
}

}  // namespace

bool GetInterfaceAddressesInternal(const AddressConfig& config, IpAddress* ipv4, IpAddress* ipv6,
                                   bool* selected_by_prefix) {
  // Both address outputs are required; selected_by_prefix may be null.
  if (ipv4 == nullptr || ipv6 == nullptr) {
    __SysMessage(kLogError, kModule,
                 "GetInterfaceAddressesInternal(): Invalid parameters sockaddr4, sockaddr6");
    return false;
  }
  *ipv4 = IpAddress();
  *ipv6 = IpAddress();
  // The outputs are cleared first, so a failure to list the adapters returns with them unset.
  if (selected_by_prefix != nullptr) *selected_by_prefix = false;
  Selection s = ReadSelection(config);
  std::vector<Adapter> adapters;
  // Any nonzero return is treated as an error code and logged.
  if (uint32_t error = GetAllAdapters(UsesIpv6Prefix(s), &adapters)) {
    __SysMessage(kLogError, kModule,
                 "GetInterfaceAddressesInternal(): Failed to get interface info: %u", error);
    return false;
  }
  Found found;
  // FallBack runs only when no adapter was accepted and the mode is dual; a single-family mode
  // with no match returns false.
  if (!Walk(adapters, s, &found) && IsDual(s.mode)) FallBack(s.mode, &found);
  *ipv4 = found.ipv4;
  *ipv6 = found.ipv6;
  if (selected_by_prefix != nullptr) *selected_by_prefix = found.by_prefix;
  // A prefix match that yielded no address still sets *selected_by_prefix, but returns false.
  return ipv4->IsSet() || ipv6->IsSet();
}

}  // namespace xmlapi
