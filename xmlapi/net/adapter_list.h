#pragma once

#include <cstdint>
#include <vector>

#include "platform/net_adapters.h"

namespace xmlapi {

// The machine's adapters with their unicast addresses, and their on-link prefixes when
// `with_prefixes`. Returns 0 or the platform's error number (logged when memory ran out).
uint32_t GetAllAdapters(bool with_prefixes, std::vector<platform::Adapter>* adapters);

}  // namespace xmlapi
