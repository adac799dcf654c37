#pragma once

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Adds the nested bag "ENTRAAUTH" (the RDP assertion, its resource URI, "ENABLED" and
// "CORRELATIONID" = `correlation_id`) to a "StartSession" request, taken from the client's
// cloud sign-in reply `reply_text`. Returns false and adds nothing when the reply is empty or
// does not parse with success.
bool AddEntraAuthToSessionStart(CORE::PropertyBag& bag, const CORE::corestring& correlation_id,
                                const CORE::corestring& reply_text);

}  // namespace xmlapi
