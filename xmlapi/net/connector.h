#pragma once

#include <cstdint>

namespace xmlapi {

// Whether the adapter `interface_index` counts as having its connector present: a physical
// port with a link, or an up virtual adapter whose description holds one of the valid virtual
// adapter fragments (compared without regard to case). False when its row cannot be read.
bool IsConnectorPresent(uint32_t interface_index);

}  // namespace xmlapi
