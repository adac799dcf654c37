/*
 * Turns one kernel-reported address into its adapter-record form, with DescribeAddress as the
 * entry point. It picks the prefix origin by address family, then derives the suffix origin from
 * that prefix origin, the address flags and an EUI-64 match against the adapter's hardware
 * address. It also reads the duplicate-address state from the flags and decides whether the
 * address may be published for the machine. The helpers share no state, so they may be called in
 * any order.
 */
#include "address_origin.h"

#include <linux/if_addr.h>

#ifndef IFA_F_STABLE_PRIVACY
#define IFA_F_STABLE_PRIVACY 0x800
#endif

namespace platform::internal {
namespace {

// Who added an address, as the kernel records it in IFA_PROTO.
enum : uint8_t {
  kProtoKernelLoopback = 1,
  kProtoKernelRouterAdvertisement = 2,
  kProtoKernelLinkLocal = 3,
};

// IPv4 loopback is the whole 127/8 block, while IPv6 has a single loopback, compared here as an
// IPv6 address whose last byte is 1.
bool IsLoopback(const IpAddress& a) {
  if (a.family == kAfInet) return a.bytes[0] == 127;
  IpAddress one;
  one.family = kAfInet6;
  one.bytes[15] = 1;
  return a == one;
}

// IPv4 link-local is 169.254/16. IPv6 link-local is fe80::/10: the first byte is 0xfe and the top
// two bits of the second are 10, so fe80 and febf match but fec0 does not.
bool IsLinkLocal(const IpAddress& a) {
  if (a.family == kAfInet) return a.bytes[0] == 169 && a.bytes[1] == 254;
  return a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}

// The checks run in order of severity: a failed duplicate check outranks tentative, and tentative
// outranks deprecated, so a tentative and deprecated address reports kTentative.
DadState DadStateOf(uint32_t flags) {
  if (flags & IFA_F_DADFAILED) return DadState::kDuplicate;
  if (flags & IFA_F_TENTATIVE) return DadState::kTentative;
  if (flags & IFA_F_DEPRECATED) return DadState::kDeprecated;
  return DadState::kPreferred;
}

// IPv4 has no router advertisement, so any address that is neither well known nor permanent counts
// as DHCP.
PrefixOrigin Ipv4PrefixOrigin(const KernelAddress& k) {
  if (IsLoopback(k.address) || IsLinkLocal(k.address)) return PrefixOrigin::kWellKnown;
  return (k.flags & IFA_F_PERMANENT) ? PrefixOrigin::kManual : PrefixOrigin::kDhcp;
}

// Addresses with a lifetime that the kernel did not make itself come from an address server:
// they carry the full 128-bit length, while autoconfigured ones carry the advertised prefix.
PrefixOrigin Ipv6PrefixOrigin(const KernelAddress& k) {
  if (IsLoopback(k.address) || IsLinkLocal(k.address) || k.proto == kProtoKernelLoopback ||
      k.proto == kProtoKernelLinkLocal) {
    return PrefixOrigin::kWellKnown;
  }
  // A kernel-made router-advertisement address or a temporary privacy address is autoconfigured
  // whatever its prefix length.
  if (k.proto == kProtoKernelRouterAdvertisement || (k.flags & IFA_F_TEMPORARY)) {
    return PrefixOrigin::kRouterAdvertisement;
  }
  if (k.flags & IFA_F_PERMANENT) return PrefixOrigin::kManual;
  // Only lifetimed, non-kernel addresses get this far: a /128 counts as DHCP, while a /64 falls
  // through to router advertisement.
  if (k.prefix_length == 128) return PrefixOrigin::kDhcp;
  return PrefixOrigin::kRouterAdvertisement;
}

// Manual and DHCP prefixes pass their origin straight to the host part. Only well-known and
// router-advertisement prefixes need the flag and EUI-64 checks below.
SuffixOrigin SuffixOriginOf(const KernelAddress& k, PrefixOrigin prefix,
                            const std::vector<uint8_t>& link_layer) {
  switch (prefix) {
    case PrefixOrigin::kManual:
      return SuffixOrigin::kManual;
    case PrefixOrigin::kDhcp:
      return SuffixOrigin::kDhcp;
    default:
      break;
  }
  if (IsLoopback(k.address)) return SuffixOrigin::kWellKnown;
  // The privacy flags are tested before the EUI-64 match, so a flagged address counts as random
  // even if its bits happen to match the hardware address.
  if (k.flags & (IFA_F_TEMPORARY | IFA_F_STABLE_PRIVACY)) return SuffixOrigin::kRandom;
  if (k.address.family == kAfInet6 && IsEui64HostPart(k.address, link_layer)) {
    return SuffixOrigin::kLinkLayerAddress;
  }
  // Everything else counts as random, including IPv4 link-local addresses, whose host part is
  // never compared with the hardware address.
  return SuffixOrigin::kRandom;
}

}  // namespace

bool IsEui64HostPart(const IpAddress& address, const std::vector<uint8_t>& link_layer) {
  if (address.family != kAfInet6 || link_layer.size() != 6) return false;
  // Example: hardware address 00:1a:2b:3c:4d:5e gives the host part 02:1a:2b:ff:fe:3c:4d:5e. XOR
  // with 0x02 flips the universal/local bit of the first byte.
  const uint8_t expected[8] = {static_cast<uint8_t>(link_layer[0] ^ 0x02),
                               link_layer[1],
                               link_layer[2],
                               0xff,
                               0xfe,
                               link_layer[3],
                               link_layer[4],
                               link_layer[5]};
  for (int i = 0; i < 8; ++i) {
    if (address.bytes[8 + i] != expected[i]) return false;
  }
  return true;
}

UnicastAddress DescribeAddress(const KernelAddress& k, const std::vector<uint8_t>& link_layer) {
  UnicastAddress out;
  out.address = k.address;
  out.prefix_length = k.prefix_length;
  // The suffix origin depends on the prefix origin, so the prefix origin has to be set first.
  out.prefix_origin = k.address.family == kAfInet ? Ipv4PrefixOrigin(k) : Ipv6PrefixOrigin(k);
  out.suffix_origin = SuffixOriginOf(k, out.prefix_origin, link_layer);
  out.dad_state = DadStateOf(k.flags);
  // Temporary addresses change by design and link-local ones mean nothing off the link, so
  // neither is one to hand out as the machine's address.
  out.dns_eligible = !(k.flags & IFA_F_TEMPORARY) && !IsLinkLocal(k.address);
  return out;
}

}  // namespace platform::internal
