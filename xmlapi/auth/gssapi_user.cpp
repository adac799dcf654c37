/*
 * Decides whether the user behind a completed GSSAPI context may sign in, by asking the agent's
 * "WinAuth" worker. The context id is first turned into a user-context handle. That handle is used
 * to read the user's SID and group SIDs, and is then released. The user passes only when one of
 * those groups equals the authorized group SID, compared without regard to case. Every failure
 * along the way is logged and ends in false.
 */
#include "xmlapi/auth/gssapi_user.h"

#include <string>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/auth/win_auth_exchange.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// The handle of the context's user, or "" (logged) when the agent gives none.
corestring ConvertToUserContext(const corestring& context_id) {
  PropertyBag request;
  request.add("ContextId", context_id);
  PropertyBag reply;
  corestring handle;
  // The handle stays empty both when the exchange fails and when the reply has no "userCtx", so
  // the caller needs to test only for emptiness.
  if (SendToWinAuth("GSSAPI_ConvertToUserContext", request, &reply)) handle = reply.get("userCtx");
  if (handle.empty()) {
    __SysMessage(kLogError, kModule, "Unable to convert client context into user context");
  }
  return handle;
}

PropertyBag UserContextRequest(const corestring& handle) {
  PropertyBag request;
  request.add("UserCtx", handle);
  return request;
}

// The agent keeps a user context until it is released, whatever came of reading it.
void ReleaseUserContext(const corestring& handle) {
  PropertyBag reply;
  if (!SendToWinAuth("releaseUserCtx", UserContextRequest(handle), &reply)) {
    __SysMessage(kLogWarn, kModule, "Unable to release user context");
  }
}

bool ReadUserInfo(const corestring& handle, GssapiUser* user) {
  PropertyBag reply;
  if (!SendToWinAuth("getUserInfo", UserContextRequest(handle), &reply)) {
    __SysMessage(kLogError, kModule, "Unable to retrieve user context data");
    return false;
  }
  user->sid = reply.get("userSID");
  __SysMessage(kLogTrace, kModule, "User has SID: %s", user->sid.c_str());
  const PropertyBag groups = reply.getBag("groups");
  corestring sid;
  // getNext starts at cursor 0 and returns 0 once no further "groupSid" is left; SIDs are
  // appended, so anything already in `user->groups` stays.
  for (size_t cursor = groups.getNext("groupSid", sid, 0); cursor != 0;
       cursor = groups.getNext("groupSid", sid, cursor)) {
    user->groups.push_back(sid);
  }
  return true;
}

void LogGroupSearch(const std::string& group_sid, const std::vector<corestring>& groups) {
  // Skips building and flattening the list unless trace output would be written.
  if (!isLoggingAtLevel(kLogTrace)) return;
  PropertyBag list;
  for (const corestring& sid : groups) list.add("groupSid", sid);
  __SysMessage(kLogTrace, kModule, "Looking for SID %s from the following list:\n%s",
               group_sid.c_str(), FlattenBagRedacted(list).c_str());
}

bool IsGroupMember(const std::vector<corestring>& groups) {
  std::string group_sid;
  if (!getAuthorizedGroupSid(&group_sid)) {
    __SysMessage(kLogWarn, kModule,
                 "User not authorized. Unable to determine SID for local user group check.");
    return false;
  }
  LogGroupSearch(group_sid, groups);
  // An empty group list finds no match and refuses.
  for (const corestring& sid : groups) {
    if (internal::EqualsNoCase(sid, group_sid)) {
      __SysMessage(kLogTrace, kModule,
                   "User authorized. User is a member of local user group \"%s\"",
                   kDirectConnectionUsersGroup);
      return true;
    }
  }
  __SysMessage(kLogWarn, kModule,
               "User not authorized. User is not a member of local user group \"%s\"",
               kDirectConnectionUsersGroup);
  return false;
}

}  // namespace

bool isAuthorizedGssapiUser(const corestring& context_id, GssapiUser* user) {
  const corestring handle = ConvertToUserContext(context_id);
  if (handle.empty()) return false;
  // The release comes before the group check, so the agent's context is not held while groups are
  // compared; the group check runs only after a successful read.
  const bool read = ReadUserInfo(handle, user);
  ReleaseUserContext(handle);
  return read && IsGroupMember(user->groups);
}

}  // namespace xmlapi
