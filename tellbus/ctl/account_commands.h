#pragma once

#include "command_group.h"

namespace tellbusctl {

// "account add | passwd | list" over the account database in DIR/state.db.
extern const CommandGroup kAccountCommands;

}  // namespace tellbusctl
