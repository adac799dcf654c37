#pragma once

#include <string>

#include "tellbus/property_bag.h"

namespace xmlapi {

// Where the mapping file lies: "bin/tzidToWindows.properties" below the agent's install
// folder (AgentInstallPath under HKLM\Software\Velmora\Arvenna; a "/" is put between when the
// value does not end with one).
std::string TimeZoneMappingPath();

// Loads the mapping file into the process's mapping, replacing what was there (an empty
// mapping when the file cannot be read). Called at start-up before request threads run; never
// fails the caller, problems are logged.
void LoadTimeZoneMapping();

// Adds "Windows_Timezone" to a client's environment bag, named from its "TZID" (exact,
// case-sensitive match), unless the bag already carries one. An unknown identifier adds
// nothing. Safe from many threads at once.
void MapClientTimeZone(CORE::PropertyBag* environment);

// Empties the process's mapping.
void ResetTimeZoneMappingForTest();

}  // namespace xmlapi
