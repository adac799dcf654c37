#pragma once

// Whether a signed-in user may use the machine's desktop or one of its published applications,
// decided from the publishing data in the registry. The user is the list of SIDs the client
// session holds: the user's own SID and its enabled token groups.

#include <string_view>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

// True when the user may use the application `app_key`, or the desktop when `app_key` is empty.
bool CheckEntitlement(const std::vector<CORE::corestring>& group_sids, std::string_view app_key);

// True when an access-allowed ACE of the DACL of `sddl` names one of `group_sids`, or when
// `sddl` is empty. A descriptor that cannot be read denies, and so does one without a DACL or with
// a null DACL ("D:NO_ACCESS_CONTROL").
bool IsEntitledBySecurityDescriptor(const std::vector<CORE::corestring>& group_sids,
                                    std::string_view sddl);

// Whether the machine has the Remote Desktop Session Host role; asked once per process.
bool IsRemoteDesktopSessionHost();

// Forgets the cached answer of IsRemoteDesktopSessionHost, so that a test can change the role.
void ResetRemoteDesktopSessionHostForTest();

}  // namespace xmlapi
