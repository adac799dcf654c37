/*
 * Picks one address of a requested family from an adapter. getAddressFromInterface dispatches to
 * PickIpv4 or PickIpv6, and returns false for any other family. Both pickers keep only usable,
 * non-zero addresses, taken in the adapter's order. IPv4 takes the first such address, or with a
 * subnet the first one inside it. IPv6 takes the first address of the preferred origin, else falls
 * back to the first usable one.
 */
#include "xmlapi/net/interface_address.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

using platform::UnicastAddress;

// An address must be non-transient, DNS-eligible, in the preferred DAD state and of the requested
// family.
bool IsUsable(const UnicastAddress& a, uint16_t family) {
  return !a.transient && a.dns_eligible && a.dad_state == platform::DadState::kPreferred &&
         a.address.family == family;
}

bool InSubnet(const platform::IpAddress& address, const ConfiguredPrefix& subnet) {
  return platform::MaskAddress(address, subnet.length) == subnet.address;
}

// Static, Dynamic and Local test the origin of the network part; PermHost and RandHost test the
// origin of the host part.
bool HasOrigin(const UnicastAddress& a, IpOrigin preferred) {
  switch (preferred) {
    case IpOrigin::kStatic:
      return a.prefix_origin == platform::PrefixOrigin::kManual;
    case IpOrigin::kDynamic:
      return a.prefix_origin == platform::PrefixOrigin::kDhcp;
    case IpOrigin::kLocal:
      return a.prefix_origin == platform::PrefixOrigin::kRouterAdvertisement;
    case IpOrigin::kPermHost:
      return a.suffix_origin == platform::SuffixOrigin::kLinkLayerAddress;
    case IpOrigin::kRandHost:
      return a.suffix_origin == platform::SuffixOrigin::kRandom;
    case IpOrigin::kNone:
      return true;
  }
  return true;
}

bool PickIpv4(const platform::Adapter& adapter, const ConfiguredPrefix* subnet,
              platform::IpAddress* out) {
  for (const UnicastAddress& a : adapter.unicast) {
    if (!IsUsable(a, platform::kAfInet)) continue;
    if (a.address.IsZero()) {
      __SysMessage(kLogDebug, kModule, "getAddressFromInterface(): Skipping blank IPv4 address");
      continue;
    }
    if (subnet == nullptr) {
      __SysMessage(kLogDebug, kModule, "getAddressFromInterface(): IPv4 address selected");
      *out = a.address;
      return true;
    }
    // With a subnet there is no fallback: if no usable address falls inside it, the result is
    // false.
    if (InSubnet(a.address, *subnet)) {
      __SysMessage(kLogDebug, kModule,
                   "getAddressFromInterface(): IPv4 address selected by subnet");
      *out = a.address;
      return true;
    }
  }
  return false;
}

bool PickIpv6(const platform::Adapter& adapter, IpOrigin preferred, platform::IpAddress* out) {
  const UnicastAddress* first_usable = nullptr;
  for (const UnicastAddress& a : adapter.unicast) {
    if (!IsUsable(a, platform::kAfInet6)) continue;
    if (a.address.IsZero()) {
      __SysMessage(kLogDebug, kModule, "getAddressFromInterface(): Skipping blank IPv6 address");
      continue;
    }
    if (HasOrigin(a, preferred)) {
      __SysMessage(kLogDebug, kModule, "getAddressFromInterface(): IPv6 address selected");
      *out = a.address;
      return true;
    }
    // Only the first usable address with a non-matching origin is remembered; the pointer refers
    // into `adapter.unicast`, which is not changed during the call.
    if (first_usable == nullptr) first_usable = &a;
  }
  // With no usable address at all, false is returned and *out is left untouched.
  if (first_usable == nullptr) return false;
  __SysMessage(kLogDebug, kModule,
               "getAddressFromInterface(): IPv6 address selected (non preferred)");
  *out = first_usable->address;
  return true;
}

}  // namespace

bool getAddressFromInterface(const platform::Adapter& adapter, uint16_t family, IpOrigin preferred,
                             const ConfiguredPrefix* subnet, platform::IpAddress* out) {
  if (family == platform::kAfInet) return PickIpv4(adapter, subnet, out);
  if (family == platform::kAfInet6) return PickIpv6(adapter, preferred, out);
  return false;
}

}  // namespace xmlapi
