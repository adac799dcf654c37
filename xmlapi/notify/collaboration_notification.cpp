/*
 * Handles the collaboration-change event. It splits the notification's SID list and stores it,
 * with the shadow session id and the owner's full name, on the client session found by connection
 * id.
 */
#include "xmlapi/notify/collaboration_notification.h"

#include <vector>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_collaborators.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

using CORE::corestring;

std::set<corestring> SplitCollaboratorSids(const corestring& list) {
  std::set<corestring> sids;
  size_t start = 0;
  // The loop runs while start <= size, so the piece after the last ";" is still examined. Example:
  // "a;;b;" yields {a, b}, because the empty pieces fail end > start.
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == corestring::npos) end = list.size();
    if (end > start) sids.insert(corestring(list.substr(start, end - start)));
    start = end + 1;
  }
  return sids;
}

void HandleCollaborationChange(const SessionNotification& notification) {
  corestring session_type = notification.body.get("SESSIONTYPE", "DESKTOP");
  corestring owner_full_name = notification.body.get("SESSIONOWNERFULLNAME");
  int session_id = SessionGetID(notification.connection_id);
  // An unknown connection id ends the handling before anything is logged or stored.
  if (session_id == kNoSession) return;
  corestring shadow_session_id = notification.body.get("SHADOWSESSIONID");
  std::set<corestring> sids =
      SplitCollaboratorSids(notification.body.get("SHADOWSESSIONALLOWEDUSERSIDS"));
  __SysMessage(kLogTrace, kModule,
               "%s: Windows sessionId=%d (internal sessionId=%d) has %u collaborators (shadow "
               "sessionId=%d).",
               "xmlapiService::PublishSessionMessage", notification.windows_session_id, session_id,
               static_cast<unsigned>(sids.size()), shadow_session_id.toInt(0));
  // The set is copied into a vector, so the collaborators arrive sorted and without duplicates.
  SessionSetCollaborators(session_id, session_type,
                          std::vector<corestring>(sids.begin(), sids.end()), shadow_session_id,
                          owner_full_name);
}

}  // namespace xmlapi
