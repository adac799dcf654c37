/*
 * Runs a runnable's work with exceptions caught and logged through the runner's log, and hands out
 * one shared default wrapper.
 */
#include "xmlapi/plugin/corethreadwrapper.h"

#include <exception>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/corerunnable.h"
#include "xmlapi/plugin/runner_log.h"

namespace xmlapi {

void corethreadwrapper::Run(corerunnable& runnable) {
  // An exception leaving a thread would end the whole agent process.
  try {
    runnable.Run();
  } catch (const std::exception& failure) {
    RunnerLog(kModule, kLogError, "corerunnable: thread %s ended by an exception: %s",
              runnable.name().c_str(), failure.what());
  } catch (...) {
    RunnerLog(kModule, kLogError, "corerunnable: thread %s ended by an exception",
              runnable.name().c_str());
  }
}

corethreadwrapper* DefaultThreadWrapper() {
  // A function-local static is initialised once even under concurrent first calls; it is never
  // deleted, so late threads can still use it.
  static corethreadwrapper* const wrapper = new corethreadwrapper;
  return wrapper;
}

}  // namespace xmlapi
