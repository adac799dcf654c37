#pragma once

#include "tellbus/corestring.h"

namespace xmlapi {

// The directory name under which the agent knows a user of a direct connection:
// "CN=<sid>,CN=ForeignSecurityPrincipals,DC=vdi,DC=dakmere,DC=int".
CORE::corestring MakeUserDn(const CORE::corestring& sid);

}  // namespace xmlapi
