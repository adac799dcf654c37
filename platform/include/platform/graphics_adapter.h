#pragma once

#include <string>
#include <vector>

namespace platform {

// What the system tells about one graphics adapter; fields it does not know are empty.
struct GraphicsAdapter {
  std::string name;       // the system's name for the device, e.g. "card0"
  std::string vendor_id;  // PCI vendor id, e.g. "0x1af4"
  std::string device_id;  // PCI device id
  std::string driver;     // the kernel driver bound to it
};

// The machine's graphics adapters, for diagnostics only; empty when none can be read.
std::vector<GraphicsAdapter> ListGraphicsAdapters();

}  // namespace platform
