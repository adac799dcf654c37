#pragma once

#include <string>

namespace platform::internal {

// The computer name: the registry value HKLM\SYSTEM\Platform\ComputerName when set, else the
// host name before its first dot. Read on every call, so a changed value shows at once.
std::string ComputerName();

}  // namespace platform::internal
