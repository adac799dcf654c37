#pragma once

// The address and UDP port a PCoIP server announces to clients that reach the machine through
// address translation.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Adds "pcoipExternalUdpAddress" (`ExternalIPAddress`) and "pcoipExternalUdpPort"
// (`ExternalPCoIPPort`, "+" rule against the port of `host`, the Host value) to the
// "StartSession" policies bag, each only when set.
void AddPcoipExternalSettings(const CORE::corestring& host, CORE::PropertyBag& policies);

}  // namespace xmlapi
