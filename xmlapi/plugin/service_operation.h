#pragma once

#include "tellbus/tellbus.h"

namespace xmlapi {

// One work item of a service's worker queue.
class serviceOperation : public CORE::WorkItem {
 public:
  // Called before each message; false ends the message unhandled.
  virtual bool serviceOpBegin() { return true; }
  // Called after each message.
  virtual void serviceOpEnd() {}
};

}  // namespace xmlapi
