#pragma once

// Stable identifiers of published applications: clients name an application by the identifier
// an application list handed them, never by its registry key. An app key keeps its identifier
// for the life of the process, across client sessions, so clients may cache it.

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// The identifier of `app_key`: the one given before to a key equal without regard to case, else
// a new one, "cn=" + a new GUID without its dashes + ",OU=Applications,DC=vdi,DC=dakmere,DC=int".
// Thread-safe.
CORE::corestring GetApplicationDn(std::string_view app_key);

// The app key an identifier was given to (compared exactly); "" for an identifier this process
// never handed out. Thread-safe.
CORE::corestring GetApplicationKey(std::string_view application_dn);

}  // namespace xmlapi
