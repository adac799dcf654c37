#pragma once

#include <cstdint>
#include <string>

#include "xmlapi/plugin/corerunnable.h"

namespace xmlapi {

using corerunfunction = void (*)(void* argument);

// A runnable that calls a function with its argument.
class corerun : public corerunnable {
 public:
  corerun(corerunfunction function, void* argument, std::string name, corethreadgroup* group,
          corethreadwrapper* wrapper = nullptr)
      : corerunnable(std::move(name), group, wrapper), function_(function), argument_(argument) {}

  void Run() override { function_(argument_); }

 private:
  const corerunfunction function_;
  void* const argument_;
};

// Starts `function(argument)` on a new thread named `name` in `group` (may be null) and drops
// the caller's reference at once. Returns 0 or the system error number of the failed start.
uint32_t StartThread(corerunfunction function, void* argument, std::string name,
                     corethreadgroup* group);

}  // namespace xmlapi
