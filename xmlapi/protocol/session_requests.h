#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// The requests the dispatcher answers itself.
void ProcessSetLocaleRequest(RequestContext& context);
void ProcessTunnelConnectionRequest(RequestContext& context);
void ProcessLogoutRequest(RequestContext& context);
void ProcessCancelAuthenticationRequest(RequestContext& context);

}  // namespace xmlapi
