#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "do-gssapi-call" on a signed-in client session: a further leg of a security context (also the
// reverse one, in which the agent authenticates itself to the client), or the transfer of the
// user's password or smart-card PIN through the context for single sign-on. Appends one
// `gssapi-call` element.
void ProcessClientDoGssapiCallRequest(RequestContext& context);

}  // namespace xmlapi
