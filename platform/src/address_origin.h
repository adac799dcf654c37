#pragma once

#include <cstdint>
#include <vector>

#include "netlink_addresses.h"
#include "platform/net_adapters.h"

namespace platform::internal {

// The adapter-record form of a kernel address: where its network and host parts came from,
// its duplicate-address state and whether it may be published for the machine. `link_layer`
// is the adapter's hardware address (empty when it has none); an IPv6 host part built from it
// (EUI-64) counts as coming from the link-layer address.
UnicastAddress DescribeAddress(const KernelAddress& address,
                               const std::vector<uint8_t>& link_layer);

// True when the last 64 bits of the IPv6 `address` are the EUI-64 form of the 6-byte
// `link_layer` address (universal/local bit inverted, ff:fe in the middle).
bool IsEui64HostPart(const IpAddress& address, const std::vector<uint8_t>& link_layer);

}  // namespace platform::internal
