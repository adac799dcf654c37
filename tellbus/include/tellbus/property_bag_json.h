#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tellbus/property_bag.h"

namespace CORE {

// The JSON form of a bag as a JSON value, for documents that embed bags (the simulator's
// scenario, journal and control API). Same rules as PropertyBagToJson/PropertyBagFromJson.
nlohmann::json BagToJsonValue(const PropertyBag& bag);
bool BagFromJsonValue(const nlohmann::json& value, PropertyBag* bag, std::string* error);

}  // namespace CORE
