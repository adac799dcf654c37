/*
 * Decides whether a token's user may sign in over direct connections by resolving the
 * direct-connection users group to a SID by name and asking the platform whether the token belongs
 * to it. Every doubt, whether the lookup fails, the membership check fails or the user is not a
 * member, answers false with its own log entry.
 */
#include "xmlapi/auth/authorized_user.h"

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

bool getAuthorizedGroupSid(std::string* sid) {
  std::string domain;
  platform::SidType type;
  // The group is looked up by name on each call; only the SID is passed back, and the domain and
  // type are dropped.
  uint32_t error = platform::AccountsService().LookupAccountName(kDirectConnectionUsersGroup, sid,
                                                                 &domain, &type);
  if (error != 0) {
    __SysMessage(kLogError, kModule, "Unable to determine SID for local user group \"%s\": %s",
                 kDirectConnectionUsersGroup, CORE::corestring::formatError(error).c_str());
    return false;
  }
  return true;
}

bool isAuthorizedUser(const platform::Token& token) {
  std::string group_sid;
  if (!getAuthorizedGroupSid(&group_sid)) {
    __SysMessage(kLogWarn, kModule,
                 "User not authorized. Unable to determine SID for local user group check");
    return false;
  }
  bool member = false;
  uint32_t error = platform::AccountsService().CheckTokenMembership(token, group_sid, &member);
  if (error != 0) {
    __SysMessage(kLogError, kModule, "CheckTokenMembership failed: %s",
                 CORE::corestring::formatError(error).c_str());
    return false;
  }
  if (!member) {
    __SysMessage(kLogWarn, kModule,
                 "User not authorized. User is not a member of local user group \"%s\"",
                 kDirectConnectionUsersGroup);
    return false;
  }
  __SysMessage(kLogTrace, kModule, "User authorized. User is a member of local user group \"%s\"",
               kDirectConnectionUsersGroup);
  return true;
}

}  // namespace xmlapi
