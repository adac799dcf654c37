#include "xmlapi/auth/client_configuration.h"

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

constexpr const char* kPolicyClientConfigKey =
    "HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\ClientConfig";
constexpr const char* kClientConfigKey =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\ClientConfig";

// The values of the policy key, or of the plain key when the policy key holds none.
CORE::PropertyBag ReadClientConfigValues() {
  CORE::PropertyBag values;
  values.loadFromRegistry(kPolicyClientConfigKey);
  if (values.empty()) values.loadFromRegistry(kClientConfigKey);
  return values;
}

// Appends the param of one "name=value" text; nothing when either part is empty.
void AppendParam(const CORE::corestring& data, CORE::corestring& params) {
  const size_t equals = data.find('=');
  if (equals == CORE::corestring::npos) return;
  const CORE::corestring name = data.substr(0, equals);
  const CORE::corestring value = data.substr(equals + 1);
  if (name.empty() || value.empty()) return;
  __SysMessage(kLogInfo, kModule, "Client config \"%s=%s\"", name.c_str(), value.c_str());
  params += "<param><name>";
  params += name.xmlPrepare();
  params += "</name><values><value>";
  params += value.xmlPrepare();
  params += "</value></values></param>";
}

}  // namespace

CORE::corestring buildClientConfiguration() {
  const CORE::PropertyBag values = ReadClientConfigValues();
  CORE::corestring params;
  for (size_t i = 0; i < values.size(); ++i) AppendParam(values.get(i), params);
  if (params.empty()) return {};
  return "<client-configuration><params>" + params + "</params></client-configuration>";
}

}  // namespace xmlapi
