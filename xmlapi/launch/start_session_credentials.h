#pragma once

// Who a "StartSession" (or another session start) is for, and the credentials with which the
// agent signs the user in to the remote session without asking again.

#include "tellbus/property_bag.h"

namespace xmlapi {

// Appends, in this order: "CONNECTIONID" (the client session's cookie), "USERDN",
// "BROKERUSERSID", "USERNAME", "UPNS" (only when the client session holds a client certificate
// UPN), then one credential form:
//   - SSO locked: "DOMAINNAME" only;
//   - a smart-card PIN is kept: "SMARTCARDPIN", "SMARTCARDDOMAIN";
//   - signed in with cloud identity: "ENTRAAUTH" from the client's reply, which is then dropped
//     from the client session so that it is used once;
//   - otherwise: "PASSWORD", "DOMAINNAME".
// The clear PIN or password exists only in `bag`; wipe it with WipeStartSessionCredentials once
// the bag has been sent.
void AddStartSessionCredentials(CORE::PropertyBag& bag, int session_id);

// Overwrites and removes the clear secrets AddStartSessionCredentials put into `bag`.
void WipeStartSessionCredentials(CORE::PropertyBag& bag);

}  // namespace xmlapi
