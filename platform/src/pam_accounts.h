#pragma once

#include <memory>

#include "accounts_impl.h"

namespace platform::internal {

// The accounts of AccountsBackend "pam": the machine's own users are the users of the name
// service, logged on and changing passwords through PAM; the local groups, other domains' and
// cloud accounts stay in `local`'s tables.
std::shared_ptr<Accounts> NewPamAccounts(std::shared_ptr<AccountsImpl> local);

}  // namespace platform::internal
