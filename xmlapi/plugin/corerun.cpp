/*
 * Starts a function on a new thread. The creating reference is dropped right after Start, leaving
 * the thread's own reference.
 */
#include "xmlapi/plugin/corerun.h"

namespace xmlapi {

uint32_t StartThread(corerunfunction function, void* argument, std::string name,
                     corethreadgroup* group) {
  auto* runnable = new corerun(function, argument, std::move(name), group);
  const uint32_t error = runnable->Start();
  runnable->Release();
  return error;
}

}  // namespace xmlapi
