#pragma once

#include <cstdint>
#include <vector>

#include "platform/ip_address.h"

namespace platform::internal {

// One address as the kernel's routing socket reports it.
struct KernelAddress {
  uint32_t index = 0;  // interface index
  IpAddress address;
  uint8_t prefix_length = 0;
  uint8_t scope = 0;   // RT_SCOPE_*
  uint32_t flags = 0;  // IFA_F_*, the full 32-bit set when the kernel sends it
  uint8_t proto = 0;   // IFAPROT_* (who added it); 0 when unknown
};

// Every unicast IPv4 and IPv6 address of the machine, in the kernel's order. Returns 0 or a
// Windows error number.
uint32_t DumpKernelAddresses(std::vector<KernelAddress>* addresses);

}  // namespace platform::internal
