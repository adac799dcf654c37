#pragma once

// Reading the plug-in's own registry values, below kXmlApiKey. `name` may hold a subkey
// ("Authentication\\gssapi.v2").

#include <string>
#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// The full registry path of the plug-in's value `name`.
std::string XmlApiValuePath(std::string_view name);

// The value through the policy-override read (the policy copy wins), or `fallback`.
CORE::corestring ReadXmlApiSetting(std::string_view name, std::string_view fallback);

// The value through the plain read, or `fallback`.
CORE::corestring ReadXmlApiSettingPlain(std::string_view name, std::string_view fallback);

}  // namespace xmlapi
