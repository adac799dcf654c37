/*
 * Keeps one broker GUID per computer in the plug-in's settings, under a value name built from the
 * computer name. Plain reads go straight to the setting. Creation holds a process-wide mutex, so
 * reading, generating and storing happen as one step.
 */
#include "xmlapi/agent/broker_guid.h"

#include <mutex>
#include <string>

#include "platform/machine_facts.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

std::string BrokerGuidValueName() {
  // For example, computer name PC1 gives "Computer Settings\PC1\BrokerGUID".
  return "Computer Settings\\" + platform::ComputerName() + "\\BrokerGUID";
}

// Serialises read-or-create so that two first requests cannot store two different GUIDs.
std::mutex& CreateMutex() {
  // A function-local static is built on first use, and its initialisation is thread-safe.
  static std::mutex mutex;
  return mutex;
}

}  // namespace

CORE::corestring ReadBrokerGuid() { return ReadXmlApiSettingPlain(BrokerGuidValueName(), ""); }

CORE::corestring ReadOrCreateBrokerGuid() {
  std::lock_guard lock(CreateMutex());
  CORE::corestring guid = ReadBrokerGuid();
  if (!guid.empty()) return guid;
  guid = CORE::corestring::newGuid();
  if (guid.empty()) {
    __SysMessage(kLogError, kModule, "Unable to generate the broker GUID");
    return guid;
  }
  // A failed store is only logged: the caller still gets the new GUID, and the next call, finding
  // nothing stored, makes a different one.
  if (!guid.writeRegistry(XmlApiValuePath(BrokerGuidValueName()))) {
    __SysMessage(kLogError, kModule, "Unable to store the broker GUID");
  }
  return guid;
}

}  // namespace xmlapi
