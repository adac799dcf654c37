#pragma once

#include <cstdint>
#include <string>

#include "xmlapi/net/address_config.h"

namespace xmlapi {

// The machine's address to report to clients, as text (IPv6 without zone), chosen by `config`
// or, when it is null, by the address settings as they stand now. `family`: 0 any,
// platform::kAfInet or platform::kAfInet6. When the chosen adapter has both families and the
// mode allows IPv6, the IPv6 address is the one returned. Empty when nothing fits.
std::string GetIpAddressFiltered(const AddressConfig* config, uint16_t family);

}  // namespace xmlapi
