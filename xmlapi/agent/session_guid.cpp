/*
 * Finds the GUID of a user's session of a given type. It validates its inputs before sending any
 * message, then lists the agent's sessions and returns the first match in reply order.
 */
#include "xmlapi/agent/session_guid.h"

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/agent/agent_sessions.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"

namespace xmlapi {
namespace {

constexpr const char* kFunction = "GetSessionGUID";

bool IsSessionOf(const CORE::PropertyBag& session, const CORE::corestring& user_sid,
                 std::string_view session_type) {
  // Only BROKERUSERSID counts as the owner here, with no USERSID fallback, and it is compared
  // exactly while the type ignores case. Entries without a GUID, or whose SESSIONID reads -1
  // (absent or not a number), are passed over so later entries can still match.
  return session.get("BROKERUSERSID") == user_sid &&
         internal::EqualsNoCase(session.get("SESSIONTYPE"), session_type) &&
         !session.get("SESSIONGUID").empty() && session.getInt("SESSIONID", -1) != -1;
}

}  // namespace

CORE::corestring GetSessionGUID(const CORE::corestring& user_sid, std::string_view session_type) {
  if (user_sid.empty()) {
    __SysMessage(kLogError, kModule, "%s: User SID was not provided.", kFunction);
    return "";
  }
  if (session_type.empty()) {
    __SysMessage(kLogError, kModule, "%s: Session type was not provided.", kFunction);
    return "";
  }
  // The reply's ERROR-CODE is not checked: an invalid list simply has no matching entry and yields
  // "".
  CORE::PropertyBag reply = ListAgentSessions(CORE::PropertyBag());
  CORE::PropertyBag session;
  for (size_t cursor = reply.getNextBag("SESSION", session, 0); cursor != 0;
       cursor = reply.getNextBag("SESSION", session, cursor)) {
    if (IsSessionOf(session, user_sid, session_type)) return session.get("SESSIONGUID");
  }
  return "";
}

}  // namespace xmlapi
