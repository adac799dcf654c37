#pragma once

#include <string>

#include "scenario.h"

namespace agentsim {

// The machine served when the scenario leaves a member out: protocols "BRISQ", "RDP" and "PCOIP",
// one session allowed, one logon domain named after the computer, no sessions, and the usual
// display-protocol ports.
Scenario DefaultMachine(const std::string& computer_name, const std::string& dns_name);

// DefaultMachine for this computer: the names come from the machine facts in the registry
// (HKLM\SYSTEM\Platform\ComputerName and DnsDomainName), else from the host name.
Scenario DefaultMachineOfThisComputer();

}  // namespace agentsim
