#pragma once

// The published applications a signed-in user may start, as "get-launch-items" lists them.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Appends one `application` element per published application the user is entitled to, in
// registry order: identifier, origin, name, version, publisher, launch path, file types (with
// fileAppLaunchEnabled), icons and the protocols shared with the client. `applications` is the
// request's "applications" bag: nothing is listed unless its "supported-types" names the type
// "remote". `reply` is the agent's "ListSessions" reply. The icons the client session may fetch
// become those of this list.
void BuildApplicationList(const CORE::PropertyBag& applications, CORE::corestring& response,
                          int session_id, const CORE::PropertyBag& reply);

}  // namespace xmlapi
