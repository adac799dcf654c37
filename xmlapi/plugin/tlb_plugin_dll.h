#pragma once

// The plug-in base: the one object behind the module's three entry points. Exactly one exists
// while the module is loaded; it records itself process-wide so the entry points find it.

#include <atomic>
#include <mutex>

#include "tellbus/coreref.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

class corerun;

class tlbPluginDll : public CORE::coreref {
 public:
  // Records this object as the plug-in and creates the all-threads group.
  tlbPluginDll();
  ~tlbPluginDll() override;
  tlbPluginDll(const tlbPluginDll&) = delete;
  tlbPluginDll& operator=(const tlbPluginDll&) = delete;

  // The plug-in object of this process, or null.
  static tlbPluginDll* Instance();

  // The bodies of the exported entry points. PluginInit starts "PluginInitThread", which
  // installs the service, and returns whether the thread was created; PluginExit uninstalls and
  // waits for every thread the plug-in started; PluginParams keeps a copy of `params` (null
  // changes nothing) and always returns true. No exception leaves them.
  static bool OnPluginInit(void* host_args);
  static void OnPluginExit();
  static bool OnPluginParams(const CORE::PropertyBag* params);

  // True: initialisation runs on the caller's thread; false: on "PluginInitThread".
  virtual bool pluginInitInline() { return false; }
  // The result of an initialisation that ran inline.
  virtual bool pluginInitResult() { return true; }
  virtual void pluginServiceInstall() {}
  virtual void pluginServiceUninstall() {}

 protected:
  // Guards the plug-in's state: install and uninstall hold it while they change it.
  std::recursive_mutex& critical_section() { return critical_section_; }
  // Set once PluginExit has begun; an install that sees it gives up.
  bool exiting() const { return exiting_.load(); }
  CORE::PropertyBag params();

 private:
  bool Initialise();
  bool StartInitThread();
  static void InitThreadMain(void* plugin);

  std::recursive_mutex critical_section_;
  std::atomic<bool> exiting_{false};
  CORE::PropertyBag params_;        // guarded by critical_section_
  corerun* init_thread_ = nullptr;  // guarded by critical_section_; referenced
};

}  // namespace xmlapi
