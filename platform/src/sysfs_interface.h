#pragma once

#include <string>

#include "platform/net_adapters.h"

namespace platform::internal {

// What the kernel's sysfs tells about one network interface.
struct SysfsInterface {
  IfType type = IfType::kOther;
  OperStatus oper_status = OperStatus::kDown;
  bool carrier = false;     // the link is up (a cable or a wireless association)
  bool physical = false;    // backed by a device of its own, not a software interface
  std::string description;  // "name (driver)", "name (kind)" or just the name
};

// Reads `root`/`name`/{type,operstate,carrier,wireless,device,uevent}; `root` is normally
// "/sys/class/net". `interface_flags` are the IFF_* flags, used where operstate says
// "unknown" (drivers that do not report a state are up when they are up and running).
// Missing files read as the defaults above.
SysfsInterface ReadSysfsInterface(const std::string& root, const std::string& name,
                                  unsigned interface_flags);

}  // namespace platform::internal
