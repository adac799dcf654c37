#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "set-client-info" and "add-client-info": what the client tells about itself is logged at
// trace level and not kept; both always answer ok.
void ProcessClientSetClientInfoRequest(RequestContext& context);
void ProcessClientAddClientInfoRequest(RequestContext& context);

}  // namespace xmlapi
