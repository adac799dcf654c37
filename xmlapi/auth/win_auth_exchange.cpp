/*
 * Thin wrappers for messaging the "WinAuth" worker and for tracing its replies.
 */
#include "xmlapi/auth/win_auth_exchange.h"

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

bool SendToWinAuth(const char* message, const CORE::PropertyBag& request,
                   CORE::PropertyBag* reply) {
  // Success is judged by the response code alone; the reply's contents are not inspected here.
  return CORE::MessageHandler::SendMsg(kWinAuth, message, request, *reply, CORE::kWaitForever) ==
         CORE::kRespHandled;
}

void LogWinAuthReply(const CORE::PropertyBag& reply) {
  // Flattening is skipped unless trace logging is on.
  if (!isLoggingAtLevel(kLogTrace)) return;
  __SysMessage(kLogTrace, kModule, "WINAUTH_RESP:\r\n%s", FlattenBagRedacted(reply).c_str());
}

}  // namespace xmlapi
