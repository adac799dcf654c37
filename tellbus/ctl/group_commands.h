#pragma once

#include "command_group.h"

namespace tellbusctl {

// "group add | add-member | remove-member" over the local groups in DIR/state.db.
extern const CommandGroup kGroupCommands;

}  // namespace tellbusctl
