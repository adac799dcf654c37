/*
 * Makes sure the direct-connection local group exists at start-up. Authenticated Users is added
 * only when this call created the group, so the membership of an existing group is never touched.
 * Every failure is logged and nothing is returned to the caller.
 */
#include "xmlapi/plugin/direct_connection_group.h"

#include "platform/accounts.h"
#include "platform/error.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

void AddDefaultMember(platform::Accounts& accounts) {
  const uint32_t error =
      accounts.AddLocalGroupMember(kDirectConnectionUsersGroup, platform::kSidAuthenticatedUsers);
  // A failed add leaves the new group empty; it is not retried, and a later start finds the group
  // existing and adds no member.
  if (error != platform::kErrorSuccess) {
    __SysMessage(kLogError, kModule, "Failed to add default member to local group \"%s\": %s",
                 kDirectConnectionUsersGroup, CORE::corestring::formatError(error).c_str());
    return;
  }
  __SysMessage(kLogTrace, kModule,
               "Default member \"NT AUTHORITY\\Authenticated Users (S-1-5-11)\" added");
}

}  // namespace

void EnsureDirectConnectionGroup() {
  platform::Accounts& accounts = platform::AccountsService();
  const uint32_t error =
      accounts.CreateLocalGroup(kDirectConnectionUsersGroup, kDirectConnectionGroupComment);
  if (error == platform::kErrorSuccess) {
    __SysMessage(kLogInfo, kModule, "Local group \"%s\" created", kDirectConnectionUsersGroup);
    AddDefaultMember(accounts);
  } else if (error == platform::kErrorAliasExists) {
    __SysMessage(kLogTrace, kModule, "Local group \"%s\" already exists",
                 kDirectConnectionUsersGroup);
  } else {
    __SysMessage(kLogError, kModule, "Failed to add Local group \"%s\": %s",
                 kDirectConnectionUsersGroup, CORE::corestring::formatError(error).c_str());
  }
}

}  // namespace xmlapi
