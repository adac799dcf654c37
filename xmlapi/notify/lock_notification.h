#pragma once

#include "xmlapi/notify/publish_session_message.h"

namespace xmlapi {

// Event "LOCKED": the user locked the remote session, so the client session that started it may
// no longer start sessions with the cached credentials. Sets that client session's single-sign-on
// lock and posts "LockAcknowledged" ("USERDN", "LOCKID" of the notification) to the agent;
// does nothing when no client session has the notification's connection id.
void HandleLockNotification(const SessionNotification& notification);

}  // namespace xmlapi
