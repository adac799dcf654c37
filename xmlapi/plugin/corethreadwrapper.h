#pragma once

#include "tellbus/coreref.h"

namespace xmlapi {

class corerunnable;

// Runs a runnable's work on its thread; a wrapper may set up and tear down around it.
class corethreadwrapper : public CORE::coreref {
 public:
  // Calls runnable.Run(). The default keeps an exception from ending the process: it is logged
  // through the runner's log and the thread ends normally.
  virtual void Run(corerunnable& runnable);
};

// The framework's default wrapper, used by runnables that name none. Never destroyed.
corethreadwrapper* DefaultThreadWrapper();

}  // namespace xmlapi
