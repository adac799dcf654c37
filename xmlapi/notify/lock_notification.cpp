/*
 * Handles the lock event. It marks the matching client session's single sign-on as locked, then
 * posts an acknowledgement with the user DN and lock id to the desktop manager.
 */
#include "xmlapi/notify/lock_notification.h"

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

// Posted, never sent: the agent is waiting for this message to be handled.
void AcknowledgeLock(const CORE::corestring& user_dn, const CORE::corestring& lock_id) {
  CORE::PropertyBag acknowledgement;
  acknowledgement.add("USERDN", user_dn);
  acknowledgement.add("LOCKID", lock_id);
  CORE::MessageHandler::PostMsg(kDesktopManager, "LockAcknowledged", acknowledgement);
}

}  // namespace

void HandleLockNotification(const SessionNotification& notification) {
  CORE::corestring lock_id = notification.body.get("LOCKID");
  int session_id = SessionGetID(notification.connection_id);
  if (session_id == kNoSession) return;
  __SysMessage(kLogDebug, kModule, "Found matching sessionId=%d, invalidate SSO", session_id);
  // The lock is set before the acknowledgement is posted, so the agent hears back only after the
  // session's flag has changed.
  SessionSetSsoLocked(session_id, true);
  __SysMessage(kLogDebug, kModule, "Acknowledge the lock notification");
  AcknowledgeLock(notification.user_dn, lock_id);
}

}  // namespace xmlapi
