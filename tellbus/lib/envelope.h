#pragma once

#include <memory>

#include "pending_reply.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace CORE::internal {

// A message on its way to a worker: its name, the worker's own copy of the request and, for a
// sent (synchronous) message, where the sender waits for the answer.
struct Envelope {
  corestring message;
  PropertyBag request;
  std::shared_ptr<PendingReply> pending;  // null for a posted message
};

}  // namespace CORE::internal
