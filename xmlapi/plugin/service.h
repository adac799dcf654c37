#pragma once

// The plug-in's service: the worker queue it registered and the flags of its shutdown.

#include <atomic>
#include <memory>

#include "tellbus/coreref.h"
#include "tellbus/corestring.h"
#include "xmlapi/framework/event.h"

namespace xmlapi {

class service : public CORE::coreref {
 public:
  // The name of the worker queue, once the service registered one.
  const CORE::corestring& name() const { return name_; }
  void set_name(const CORE::corestring& name) { name_ = name; }

  bool worker_added() const { return worker_added_.load(); }
  void set_worker_added(bool added) { worker_added_.store(added); }

  // Marks the service as stopping and wakes whatever waits on its event (if it has one).
  void Stop();
  bool stopping() const { return stopping_.load(); }

 private:
  CORE::corestring name_;
  std::atomic<bool> worker_added_{false};
  std::atomic<bool> stopping_{false};
  // This plug-in creates no event of its own; a service that has one has it set on Stop.
  std::unique_ptr<ManualResetEvent> event_;
};

}  // namespace xmlapi
