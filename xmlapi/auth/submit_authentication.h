#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "do-submit-authentication": the client returns a sign-in screen filled in. Appends one
// `submit-authentication` element: "ok" with the user's SID and timers once the session is
// signed in, "partial" with the next screen, or the AUTHENTICATION_FAILED error.
void ProcessClientDoSubmitAuthenticationRequest(RequestContext& context);

}  // namespace xmlapi
