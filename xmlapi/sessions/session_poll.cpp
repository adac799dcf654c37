#include "xmlapi/sessions/session_poll.h"

#include <mutex>

#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/agent/disconnect_sessions.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_state.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

constexpr bool kAll = true;
constexpr bool kApplicationSessions = true;
constexpr bool kDesktopSessions = false;
constexpr bool kMatchConnection = true;

// A user away from the client keeps the client session, but single sign-on stops working and
// the applications started through it are disconnected.
void LockInactiveUser(int session_id) {
  if (!SessionIsUserIdle(session_id)) return;
  __SysMessage(kLogDebug, kModule,
               "sessionId=%d detected as inactive, disconnecting all application sessions",
               session_id);
  disconnectExistingSessions(SessionGetOwner(session_id), kAll, kApplicationSessions,
                             kMatchConnection);
  SessionSetPasswordEncrypted(session_id, "");
  SessionSetSsoLocked(session_id, true);
}

// Signed-in client sessions of the user `sid`; reported for diagnosis only.
int CountUserSessions(const CORE::corestring& sid) {
  int count = 0;
  for (int id = 0; id < kSessionCount; ++id) {
    if (SessionGetState(id) == SessionState::kAuthenticated && SessionGetSid(id) == sid) ++count;
  }
  __SysMessage(kLogTrace, kModule, "Session count for SID %s = %d", sid.c_str(), count);
  return count;
}

// A client that stopped asking loses its client session and the remote sessions it connected.
void FreeIdleClient(int session_id) {
  if (!SessionIsIdle(session_id)) return;
  int count = CountUserSessions(SessionGetSid(session_id));
  __SysMessage(kLogTrace, kModule, "Session Client is idle, user session count currently %d",
               count);
  __SysMessage(kLogDebug, kModule, "sessionId=%d detected as idle", session_id);
  ClientSessionOwner owner = SessionGetOwner(session_id);
  disconnectExistingSessions(owner, kAll, kDesktopSessions, kMatchConnection);
  disconnectExistingSessions(owner, kAll, kApplicationSessions, kMatchConnection);
  SessionFree(session_id);
}

}  // namespace

void SessionIdleHandler() {
  std::lock_guard lock(SessionTableMutex());
  __SysMessage(kLogDebug, kModule, "SessionIdleHandler() thread poll running");
  for (int id = 0; id < kSessionCount; ++id) {
    LockInactiveUser(id);
    FreeIdleClient(id);
  }
}

void SessionPollThread(ManualResetEvent& shutdown, int64_t interval_ms) {
  while (!shutdown.WaitFor(interval_ms)) SessionIdleHandler();
  __SysMessage(kLogTrace, kModule, "Session poll thread stopping");
}

}  // namespace xmlapi
