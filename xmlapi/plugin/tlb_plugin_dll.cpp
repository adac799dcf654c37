/*
 * Implements the plug-in base whose static entry points find the one plug-in object through a
 * process-wide atomic pointer that the constructor sets. Init either installs the service on the
 * caller's thread or starts a corerun thread that calls pluginServiceInstall. Exit sets the
 * exiting flag under the lock, uninstalls, then waits on the all-threads group, so any install
 * still running gives up and every plug-in thread ends first. Params keeps a copy under the same
 * lock, and each entry point logs and swallows exceptions.
 */
#include "xmlapi/plugin/tlb_plugin_dll.h"

#include <chrono>
#include <thread>

#include "tellbus/exception.h"
#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/plugin/corerun.h"
#include "xmlapi/plugin/corethreadgroup.h"

namespace xmlapi {
namespace {

constexpr const char* kInitThreadName = "PluginInitThread";
// Lets the last threads return from their bodies after leaving the all-threads group.
constexpr std::chrono::milliseconds kAfterThreadsPause{25};

// Read by the static entry points; null before construction and after destruction.
std::atomic<tlbPluginDll*> g_instance{nullptr};

}  // namespace

tlbPluginDll::tlbPluginDll() {
  CreateAllThreadsGroup();
  g_instance.store(this);
}

tlbPluginDll::~tlbPluginDll() {
  tlbPluginDll* self = this;
  // Clears the pointer only while it still names this object, so a newer plug-in's entry stays.
  g_instance.compare_exchange_strong(self, nullptr);
  // Drops the plug-in's reference on the init runnable.
  if (init_thread_ != nullptr) init_thread_->Release();
}

tlbPluginDll* tlbPluginDll::Instance() { return g_instance.load(); }

CORE::PropertyBag tlbPluginDll::params() {
  // Returns a copy taken under the lock, so the caller never sees a half-written bag from
  // OnPluginParams.
  std::lock_guard lock(critical_section_);
  return params_;
}

bool tlbPluginDll::OnPluginInit(void* /*host_args*/) {
  tlbPluginDll* plugin = Instance();
  if (plugin == nullptr) return false;
  try {
    return plugin->Initialise();
  } catch (const CORE::coreException& failure) {
    __SysMessage(kLogError, kModule, "tlbPluginDll exception during init, error %s",
                 failure.what());
  } catch (...) {
    __SysMessage(kLogError, kModule, "tlbPluginDll exception during init");
  }
  // An exception from Initialise is logged and init still reports true.
  return true;
}

void tlbPluginDll::OnPluginExit() {
  tlbPluginDll* plugin = Instance();
  if (plugin == nullptr) return;
  {
    // Set under the lock, so an install holding the lock finishes its step before exit is seen.
    std::lock_guard lock(plugin->critical_section_);
    plugin->exiting_.store(true);
  }
  try {
    plugin->pluginServiceUninstall();
  } catch (const CORE::coreException& failure) {
    __SysMessage(kLogError, kModule, "tlbPluginDll exception during cleanup, error %s",
                 failure.what());
  } catch (...) {
    __SysMessage(kLogError, kModule, "tlbPluginDll exception during cleanup");
  }
  __SysMessage(kLogTrace, kModule, "tlbPluginDll wait for threads to go");
  // Waits without limit for every thread in the group.
  if (corethreadgroup* all = AllThreadsGroup()) all->Wait(CORE::kWaitForever);
  std::this_thread::sleep_for(kAfterThreadsPause);
  __SysMessage(kLogTrace, kModule, "tlbPluginDll: all threads gone");
}

bool tlbPluginDll::OnPluginParams(const CORE::PropertyBag* params) {
  tlbPluginDll* plugin = Instance();
  // With no params or no plug-in the stored copy stays as it was.
  if (params == nullptr || plugin == nullptr) return true;
  std::lock_guard lock(plugin->critical_section_);
  plugin->params_ = *params;
  return true;
}

bool tlbPluginDll::Initialise() {
  if (!pluginInitInline()) return StartInitThread();
  pluginServiceInstall();
  return pluginInitResult();
}

bool tlbPluginDll::StartInitThread() {
  std::lock_guard lock(critical_section_);
  // One runnable for the plug-in's life: a second init while the first still runs is refused.
  if (init_thread_ == nullptr) {
    // The runnable gets this object as its argument, which InitThreadMain casts back.
    init_thread_ = new corerun(InitThreadMain, this, kInitThreadName, nullptr);
  }
  // Start returning 0 means the thread was created.
  return init_thread_->Start() == 0;
}

void tlbPluginDll::InitThreadMain(void* plugin) {
  static_cast<tlbPluginDll*>(plugin)->pluginServiceInstall();
}

}  // namespace xmlapi
