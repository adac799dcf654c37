#pragma once

#include <string>

#include "tellbus/property_bag.h"

namespace winauth {

// The plug-in's parameters: "keytab=FILE" (required) and "service=HOST/name" (default
// "HOST/" and the machine's DNS name).
struct WorkerOptions {
  std::string keytab;
  std::string service;
};

// False with `error` when the keytab is not named. Unknown parameters are logged and ignored.
bool ReadWorkerOptions(const CORE::PropertyBag& params, WorkerOptions* options, std::string* error);

}  // namespace winauth
