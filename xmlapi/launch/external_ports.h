#pragma once

// The ports an administrator sets for clients that reach the machine through address
// translation: `ExternalPCoIPPort`, `ExternalRDPPort`, `ExternalBrisqPort` and
// `External<listener name>Port`. A value holding "+" is relative: the HTTPS port the client used
// plus the number after the "+", so one rule serves every forwarded HTTPS port.

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// `value` with the "+" rule applied: the decimal sum of the number after its first "+" and
// `host_port`; `value` itself when it holds no "+". A "+" followed by no number adds 0.
CORE::corestring ApplyPlusPortRule(const CORE::corestring& value, int host_port);

// Reads the port setting `setting` (policy override; absent means empty) and applies the "+"
// rule. Logs "External <label> port = %s" and, when
// the rule changed it, "Modified External <label> port = %s" at information level.
CORE::corestring ReadExternalPort(std::string_view setting, std::string_view label, int host_port);

// The setting `External<name>Port` of an additional listener the agent names (policy override;
// absent means empty), "+" rule not applied. A name holding a backslash names no setting: empty,
// and logged.
CORE::corestring ReadListenerPortSetting(const CORE::corestring& name);

}  // namespace xmlapi
