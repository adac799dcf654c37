// The JSON form of a bag: an array of [name, value] pairs in bag order.

#include "tellbus/property_bag_json.h"

#include <limits>
#include <string>
#include <utility>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace CORE {
namespace {

using Json = nlohmann::json;
using Type = PropertyBag::Type;

// Nested arrays deeper than this are refused, as the XML reader refuses deep elements.
constexpr int kMaxDepth = 64;

// Shared by the value reader and the binary reader, so every unsupported value shape gets the same
// message.
constexpr const char* kValueShape =
    "value must be a string, an integer, true/false, {\"binary\": \"<base64>\"} or an array";

// int32 and int64 entries both become plain JSON numbers, so reading the JSON back chooses int32
// whenever the number fits. Binary entries become {"binary": base64 text}, and nested bags
// recurse.
Json ValueToJson(const PropertyBag& bag, size_t i) {
  switch (bag.getType(i)) {
    case Type::kString:
      return std::string(bag.get(i));
    case Type::kInt:
    case Type::kInt64:
      return bag.getInt64(i);
    case Type::kBool:
      return bag.getBool(i);
    case Type::kBinary:
      return {{"binary", corestring::base64Encode(bag.getBinary(i))}};
    case Type::kBag:
      return BagToJsonValue(bag.getBag(i));
  }
  return nullptr;
}

// Reads and checks one JSON document shape; `path` names the element being read ("3", "3.1").
class JsonBagReader {
 public:
  bool ReadBag(const Json& value, const std::string& path, int depth, PropertyBag* bag);
  const std::string& error() const { return error_; }

 private:
  bool ReadPair(const Json& pair, const std::string& path, int depth, PropertyBag* bag);
  bool ReadValue(const std::string& name, const Json& value, const std::string& path, int depth,
                 PropertyBag* bag);
  bool ReadBinary(const std::string& name, const Json& value, const std::string& path,
                  PropertyBag* bag);
  bool Fail(const std::string& path, const std::string& what);

  std::string error_;
};

// The shape is checked before the depth. The top level is read at depth 1, so at most 64 levels of
// bags are accepted.
bool JsonBagReader::ReadBag(const Json& value, const std::string& path, int depth,
                            PropertyBag* bag) {
  if (!value.is_array()) return Fail(path, "a bag must be an array of [name, value] pairs");
  if (depth > kMaxDepth) return Fail(path, "bags nested deeper than 64");
  for (size_t i = 0; i < value.size(); ++i) {
    // Builds dotted element paths. For example, pair 1 inside pair 3 is reported as "3.1".
    std::string element = path.empty() ? std::to_string(i) : path + "." + std::to_string(i);
    if (!ReadPair(value[i], element, depth, bag)) return false;
  }
  return true;
}

bool JsonBagReader::ReadPair(const Json& pair, const std::string& path, int depth,
                             PropertyBag* bag) {
  if (!pair.is_array() || pair.size() != 2) return Fail(path, "must be a [name, value] pair");
  if (!pair[0].is_string()) return Fail(path, "name must be a string");
  return ReadValue(pair[0].get_ref<const std::string&>(), pair[1], path, depth, bag);
}

bool JsonBagReader::ReadValue(const std::string& name, const Json& value, const std::string& path,
                              int depth, PropertyBag* bag) {
  // Unsigned numbers are tested first; values above the int64 maximum are refused, and 5 becomes
  // an int while 3000000000 becomes an int64. Floats and null fall through to the shape error.
  if (value.is_string()) {
    bag->add(name, value.get_ref<const std::string&>());
  } else if (value.is_boolean()) {
    bag->addBool(name, value.get<bool>());
  } else if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(path, "integer out of range");
    }
    int64_t signed_number = static_cast<int64_t>(number);
    if (signed_number <= std::numeric_limits<int32_t>::max()) {
      bag->addInt(name, static_cast<int32_t>(signed_number));
    } else {
      bag->addInt64(name, signed_number);
    }
  } else if (value.is_number_integer()) {
    int64_t number = value.get<int64_t>();
    if (number >= std::numeric_limits<int32_t>::min() &&
        number <= std::numeric_limits<int32_t>::max()) {
      bag->addInt(name, static_cast<int32_t>(number));
    } else {
      bag->addInt64(name, number);
    }
  } else if (value.is_object()) {
    return ReadBinary(name, value, path, bag);
  } else if (value.is_array()) {
    // Each nested array is read into its own new bag. Sharing it with addBag cannot create a
    // cycle, because nothing else holds that bag.
    PropertyBag nested;
    if (!ReadBag(value, path, depth + 1, &nested)) return false;
    bag->addBag(name, nested, false);
  } else {
    return Fail(path, kValueShape);
  }
  return true;
}

// The object must have exactly one member, "binary", holding a string. Empty text decodes to an
// empty value, but non-empty text that decodes to nothing is refused.
bool JsonBagReader::ReadBinary(const std::string& name, const Json& value, const std::string& path,
                               PropertyBag* bag) {
  auto member = value.find("binary");
  if (value.size() != 1 || member == value.end() || !member->is_string()) {
    return Fail(path, kValueShape);
  }
  corestring text(member->get_ref<const std::string&>());
  std::vector<uint8_t> bytes = text.base64Decode();
  if (bytes.empty() && !text.empty()) return Fail(path, "binary value is not valid Base64");
  bag->addBinary(name, bytes);
  return true;
}

// A message with no path is a top-level error. Each failure replaces the previous message.
bool JsonBagReader::Fail(const std::string& path, const std::string& what) {
  error_ = path.empty() ? what : "element " + path + ": " + what;
  return false;
}

}  // namespace

Json BagToJsonValue(const PropertyBag& bag) {
  Json array = Json::array();
  for (size_t i = 0; i < bag.size(); ++i) {
    array.push_back(Json::array({bag.getName(i), ValueToJson(bag, i)}));
  }
  return array;
}

// Parses into a temporary, so `bag` keeps its old contents on failure and is replaced, not merged
// into, on success.
bool BagFromJsonValue(const Json& value, PropertyBag* bag, std::string* error) {
  JsonBagReader reader;
  PropertyBag parsed;
  if (!reader.ReadBag(value, "", 1, &parsed)) {
    if (error != nullptr) *error = reader.error();
    return false;
  }
  *bag = std::move(parsed);
  return true;
}

std::string PropertyBagToJson(const PropertyBag& bag) {
  // Strings from XML may hold invalid UTF-8; JSON cannot, so such bytes become U+FFFD.
  return BagToJsonValue(bag).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Syntax errors report the byte offset from nlohmann's parse_error. Other library exceptions carry
// the library's own message.
bool PropertyBagFromJson(std::string_view json, PropertyBag* bag, std::string* error) {
  Json value;
  try {
    value = Json::parse(json);
  } catch (const Json::parse_error& e) {
    if (error != nullptr) *error = "not valid JSON at byte " + std::to_string(e.byte);
    return false;
  } catch (const Json::exception& e) {
    // A number too large for any JSON number type ("1e999") is refused the same way.
    if (error != nullptr) *error = std::string("not valid JSON: ") + e.what();
    return false;
  }
  return BagFromJsonValue(value, bag, error);
}

}  // namespace CORE
