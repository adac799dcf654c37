/*
 * Reads the plug-in's parameters into WorkerOptions. Each name is matched exactly against "keytab"
 * and "service". The keytab is required, and the service name is built from the machine's DNS
 * domain when it is not given.
 */
#include "worker_options.h"

#include "log_module.h"
#include "platform/machine_facts.h"
#include "tellbus/log.h"

namespace winauth {

bool ReadWorkerOptions(const CORE::PropertyBag& params, WorkerOptions* options,
                       std::string* error) {
  // The values are gathered in a local copy that is moved out only on success, so `options` is
  // left untouched when the keytab is missing.
  WorkerOptions read;
  // A parameter given twice keeps its last value, because each match simply overwrites the field.
  for (size_t i = 0; i < params.size(); ++i) {
    const CORE::corestring name = params.getName(i);
    const CORE::corestring value = params.get(i);
    if (name == "keytab") {
      read.keytab = value;
    } else if (name == "service") {
      read.service = value;
    } else {
      __SysMessage(kLogWarn, kLogModule, "unknown parameter %s ignored", name.c_str());
    }
  }
  if (read.keytab.empty()) {
    *error = "no keytab: give keytab=FILE";
    return false;
  }
  // The default is "HOST/" followed by whatever platform::DnsDomainName returns.
  if (read.service.empty()) read.service = "HOST/" + platform::DnsDomainName();
  *options = std::move(read);
  return true;
}

}  // namespace winauth
