#pragma once

// The broker GUID that names this agent to its clients: BrokerGUID under
// Computer Settings\<computer name> below the plug-in's key.

#include "tellbus/corestring.h"

namespace xmlapi {

// The stored GUID, "" while none was made yet.
CORE::corestring ReadBrokerGuid();

// The stored GUID; when there is none yet, a new one is made and stored, and stays for the life
// of the installation. Thread-safe: concurrent first calls store one GUID and all return it.
// Returns "" only when no GUID could be made.
CORE::corestring ReadOrCreateBrokerGuid();

}  // namespace xmlapi
