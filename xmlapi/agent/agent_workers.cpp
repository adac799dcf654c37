/*
 * Sends "ListSessions" to the DesktopManager worker with an empty request. The reply is flattened
 * through the redaction helper and logged only when trace logging is on, so the formatting cost is
 * skipped otherwise.
 */
#include "xmlapi/agent/agent_workers.h"

#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

int ListAgentSessionsForTrace(CORE::PropertyBag* reply) {
  CORE::PropertyBag request;
  int result = CORE::MessageHandler::SendMsg(kDesktopManager, "ListSessions", request, *reply);
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "ListSessions response bag:\n%s\n",
                 FlattenBagRedacted(*reply).c_str());
  }
  return result;
}

}  // namespace xmlapi
