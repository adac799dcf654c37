#pragma once

#include "command_group.h"

namespace tellbusctl {

// "reg import | export | query | set | delete" over the registry in DIR/state.db.
extern const CommandGroup kRegCommands;

}  // namespace tellbusctl
