#pragma once

// What the two application connection requests share: the session list they consult, the
// "StartSession" request for an application session, and the answer that sends the client to a
// new display connection.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "xmlapi/launch/start_session_request.h"
#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// The display protocol the client asks for: "NAME" of the request's "PROTOCOL", default "PCOIP".
CORE::corestring RequestedApplicationProtocol(const CORE::PropertyBag& request);

// Sends "ListSessions" with an empty bag and logs the reply at trace level. False when the agent
// reported an error or did not answer.
bool ListSessionsForApplication(CORE::PropertyBag* reply);

// The "StartSession" request of BuildStartSessionRequest for an application session (the client
// environment completed for an application without launch identifier), followed by
// "SESSIONTYPE" = "APPLICATION".
CORE::PropertyBag BuildApplicationStartRequest(int session_id, const CORE::PropertyBag& request,
                                               const CORE::corestring& host,
                                               const CORE::corestring& protocol,
                                               bool send_error_code);

// True when the agent handled "StartSession" and its "ERROR-CODE" is empty: how the agent grants
// a start. A reply without a bag error may still be a refusal.
bool IsStartGranted(int result, const CORE::PropertyBag& start_reply);

// For a granted start: records the protocol in the client session and appends
// "<result>ok</result>", `id` (`id`, escaped), `new-connection-needed` true, the connection
// details (listeners from `list_reply`), `user-name`, `domain-name`, `password` (the ticket),
// `enable-usb` and `enable-mmr`.
void AppendNewConnection(RequestContext& context, const CORE::corestring& id,
                         const CORE::PropertyBag& start_reply, const CORE::PropertyBag& list_reply);

}  // namespace xmlapi
