#pragma once

#include "command_group.h"

namespace tellbusctl {

// "cert import | list" over the certificate stores in DIR/state.db.
extern const CommandGroup kCertCommands;

}  // namespace tellbusctl
