/*
 * Completes the client's environment bag before it goes to the remote session. It mixes values the
 * client sent, values the client session stores for `session_id`, and fixed or derived entries.
 */
#include "xmlapi/launch/client_environment.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/support/time_zone_mapping.h"

namespace xmlapi {

void UpdateClientEnvInfoBag(CORE::PropertyBag& bag, int session_id, bool application,
                            const CORE::corestring& launch_id) {
  // A "Client_ID" the client sent itself is kept; only a missing or empty one is replaced by the
  // session's location id.
  if (bag.get("Client_ID").empty()) bag.set("Client_ID", SessionGetLocationId(session_id));
  MapClientTimeZone(&bag);
  bag.set("Broker_Tunneled", "false");
  if (!launch_id.empty()) bag.set("Launch_ID", launch_id);
  bag.set("Launch_SessionType", application ? "APPLICATION" : "DESKTOP");
  CORE::corestring host = SessionGetHost(session_id);
  // When no host is known, "Broker_URL" is not set and whatever the bag already held there stays.
  if (!host.empty()) {
    bag.set("Broker_URL", CORE::corestring().printf("https://%s", host.c_str()));
  } else {
    __SysMessage(kLogWarn, kModule,
                 "%s: Unexpectedly unable to retrieve the hostname used by the Arvenna client "
                 "when connecting in to sessionId=%d.",
                 "UpdateClientEnvInfoBag", session_id);
  }
}

}  // namespace xmlapi
