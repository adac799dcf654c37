/*
 * Dispatches the agent's session-event messages to the lock and collaboration handlers.
 * ReadNotification pulls the common fields out of BODY once, so each handler gets the connection
 * id, user DN and session number without reading the bag again.
 */
#include "xmlapi/notify/publish_session_message.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/notify/collaboration_notification.h"
#include "xmlapi/notify/lock_notification.h"

namespace xmlapi {
namespace {

using CORE::PropertyBag;

SessionNotification ReadNotification(const PropertyBag& request) {
  SessionNotification notification;
  notification.event = request.get("EVENT");
  notification.body = request.getBag("BODY");
  notification.connection_id = notification.body.get("CONNECTIONID");
  notification.user_dn = notification.body.get("USERDN");
  notification.windows_session_id = notification.body.getInt("SESSIONID", -1);
  return notification;
}

}  // namespace

bool PublishSessionMessage(const PropertyBag& request, PropertyBag& /*reply*/) {
  __SysMessage(kLogTrace, kModule, "Got a publish session message");
  // Messages that are not the portal's are reported as handled but not read further.
  if (!request.getBool("PORTAL", false)) return true;
  SessionNotification notification = ReadNotification(request);
  __SysMessage(kLogTrace, kModule, "Got a %s notification", notification.event.c_str());
  if (notification.event == "LOCKED") {
    HandleLockNotification(notification);
  } else if (Settings().allow_collaboration && notification.event == "COLLABORATIONSTATECHANGE") {
    HandleCollaborationChange(notification);
  }
  return true;
}

}  // namespace xmlapi
