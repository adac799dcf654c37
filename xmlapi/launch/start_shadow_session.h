#pragma once

// The "StartShadowSession" request with which the agent is asked to let the signed-in user of a
// client session join another user's remote session as a shadow.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The request bag, in this order: the identity and credentials of the joining user
// (AddStartSessionCredentials), "PROTOCOL" ("NAME" = `protocol`), "SESSIONGUID" (the owner's
// remote session) and "POLICIES" ("ALLOWUSB", "ALLOWMMR"). The bag holds clear credentials:
// SendStartShadowSession wipes them.
CORE::PropertyBag BuildStartShadowSessionRequest(int session_id, const CORE::corestring& protocol,
                                                 const CORE::corestring& session_guid);

// Sends `request` to "DesktopManager" without time limit and wipes its credentials once sent.
// With XML tracing and trace logging on, logs both bags, secrets redacted. Returns the message
// result; *reply is the agent's answer.
int SendStartShadowSession(CORE::PropertyBag& request, CORE::PropertyBag* reply);

}  // namespace xmlapi
