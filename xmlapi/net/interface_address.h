#pragma once

#include <cstdint>

#include "platform/ip_address.h"
#include "platform/net_adapters.h"
#include "xmlapi/net/address_config.h"
#include "xmlapi/net/ip_prefix.h"

namespace xmlapi {

// Picks one usable unicast address of `family` from `adapter`, in the adapter's order, skipping
// transient, unpublishable, not-yet-or-no-longer-preferred and all-zero addresses. IPv4: the
// first one, or with `subnet` the first inside it. IPv6: the first of the `preferred` origin,
// else the first usable one. Returns false, leaving *out alone, when there is none.
bool getAddressFromInterface(const platform::Adapter& adapter, uint16_t family, IpOrigin preferred,
                             const ConfiguredPrefix* subnet, platform::IpAddress* out);

}  // namespace xmlapi
