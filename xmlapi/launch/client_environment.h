#pragma once

// What the remote session is told about the client: the request's "environment-information"
// bag, completed with what the service knows about the client session.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Completes the client's environment bag: "Client_ID" (the location id when the client sent
// none), "Windows_Timezone" (from the client's "TZID"), "Broker_Tunneled" = "false",
// "Launch_ID" (only when `launch_id` is not empty), "Launch_SessionType" ("APPLICATION" or
// "DESKTOP") and "Broker_URL" ("https://" + the Host the client last used).
void UpdateClientEnvInfoBag(CORE::PropertyBag& bag, int session_id, bool application,
                            const CORE::corestring& launch_id);

}  // namespace xmlapi
