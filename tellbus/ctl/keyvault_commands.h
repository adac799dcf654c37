#pragma once

#include "command_group.h"

namespace tellbusctl {

// "keyvault add | encrypt" over the key vault of the state directory.
extern const CommandGroup kKeyVaultCommands;

}  // namespace tellbusctl
