#pragma once

// "PublishSessionMessage": the agent reports an event of one of its remote sessions that belongs
// to a client session of this service (the remote session was started with the client session's
// cookie as its connection id).

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// What every event of a "PublishSessionMessage" carries.
struct SessionNotification {
  CORE::corestring event;          // "EVENT"
  CORE::PropertyBag body;          // "BODY"
  CORE::corestring connection_id;  // the client session's JSESSIONID
  CORE::corestring user_dn;
  int windows_session_id = -1;  // the remote session's number, for the log
};

// Reads "PORTAL", "EVENT" and "BODY" and acts on the event: "LOCKED" sets the single-sign-on lock
// of the client session and acknowledges the lock to the agent; "COLLABORATIONSTATECHANGE"
// records the session's collaborators while collaboration is allowed. Messages that are not
// the portal's, unknown events and unknown client sessions change nothing. Always true.
bool PublishSessionMessage(const CORE::PropertyBag& request, CORE::PropertyBag& reply);

}  // namespace xmlapi
