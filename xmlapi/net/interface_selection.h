#pragma once

#include "platform/ip_address.h"
#include "xmlapi/net/address_config.h"

namespace xmlapi {

// Chooses the adapter whose addresses the machine reports, by the settings in `config`, and
// sets *ipv4 and/or *ipv6 (both cleared first; both required). *selected_by_prefix (optional)
// tells whether the IpPrefix setting chose the adapter. Returns whether any address was set.
bool GetInterfaceAddressesInternal(const AddressConfig& config, platform::IpAddress* ipv4,
                                   platform::IpAddress* ipv6, bool* selected_by_prefix);

}  // namespace xmlapi
