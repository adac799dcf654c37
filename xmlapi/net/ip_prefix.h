#pragma once

#include <cstdint>
#include <string_view>

#include "platform/ip_address.h"
#include "xmlapi/net/address_config.h"

namespace xmlapi {

// An IPv6 prefix or IPv4 subnet from the IpPrefix setting. The address is kept as written:
// it is not masked, so a subnet matches only when written with its host bits zero.
struct ConfiguredPrefix {
  platform::IpAddress address;
  unsigned length = 0;
};

// Parses "address/length" for `family` (platform::kAfInet or kAfInet6): the length is one or
// more decimal digits, at most 32 or 128. Returns false, leaving *out alone, otherwise.
bool ParsePrefix(std::string_view text, uint16_t family, ConfiguredPrefix* out);

// Reads the setting as the mode allows: as an IPv6 prefix unless the mode is IPv4, else as an
// IPv4 subnet unless the mode is IPv6. Returns false when neither fits.
bool ParseConfiguredPrefix(std::string_view text, ProtocolUsage mode, ConfiguredPrefix* out);

}  // namespace xmlapi
