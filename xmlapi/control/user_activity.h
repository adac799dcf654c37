#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "set-last-user-activity": the client reports how many seconds ago its user last did
// something. A report that moves the last activity back by more than a second is refused
// (OUT_OF_SEQUENCE_ERROR); one that is not a whole number of seconds from 0 to the largest
// 64-bit value is refused as invalid content. Refused reports change nothing.
void ProcessClientSetLastUserActivityRequest(RequestContext& context);

}  // namespace xmlapi
