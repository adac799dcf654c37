/*
 * Builds typed registry values and turns them into text or into normalized copies. Each factory
 * calls Make to set the name and type, then fills only the field that the type uses. AsText and
 * Normalized both switch on the type and read only that field. IsKnownType is what ValidateChange
 * uses to reject a value whose type is not one of the six handled here.
 */
#include "platform/hex.h"
#include "platform/registry.h"
#include "registry_internal.h"

namespace platform {

namespace {

// The payload fields keep their default values; each caller fills in the field that matches
// `type`.
RegValue Make(std::string name, RegType type) {
  RegValue value;
  value.name = std::move(name);
  value.type = type;
  return value;
}

// {"a", "b"} gives "a\nb". A single string gets no newline, and an empty vector gives "".
std::string JoinLines(const std::vector<std::string>& strings) {
  std::string out;
  for (size_t i = 0; i < strings.size(); ++i) {
    if (i > 0) out += '\n';
    out += strings[i];
  }
  return out;
}

}  // namespace

RegValue RegValue::Sz(std::string name, std::string text) {
  RegValue value = Make(std::move(name), RegType::kSz);
  value.text = std::move(text);
  return value;
}

RegValue RegValue::ExpandSz(std::string name, std::string text) {
  RegValue value = Make(std::move(name), RegType::kExpandSz);
  value.text = std::move(text);
  return value;
}

RegValue RegValue::Dword(std::string name, uint32_t number) {
  RegValue value = Make(std::move(name), RegType::kDword);
  value.number = number;
  return value;
}

RegValue RegValue::Qword(std::string name, uint64_t number) {
  RegValue value = Make(std::move(name), RegType::kQword);
  value.number = number;
  return value;
}

RegValue RegValue::MultiSz(std::string name, std::vector<std::string> strings) {
  RegValue value = Make(std::move(name), RegType::kMultiSz);
  value.strings = std::move(strings);
  return value;
}

RegValue RegValue::Binary(std::string name, std::vector<uint8_t> bytes) {
  RegValue value = Make(std::move(name), RegType::kBinary);
  value.bytes = std::move(bytes);
  return value;
}

std::string RegValue::AsText() const {
  switch (type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      return text;
    case RegType::kDword:
      // A Dword shares `number` with Qword, so the cast prints only its low 32 bits.
      return std::to_string(static_cast<uint32_t>(number));
    case RegType::kQword:
      return std::to_string(number);
    case RegType::kMultiSz:
      return JoinLines(strings);
    case RegType::kBinary:
      return HexText(bytes, false);
  }
  // Reached only for a type value outside the six enumerators in the switch.
  return "";
}

namespace internal {

// Any value outside these cases, such as an integer cast to RegType, falls through to false.
bool IsKnownType(RegType type) {
  switch (type) {
    case RegType::kSz:
    case RegType::kExpandSz:
    case RegType::kBinary:
    case RegType::kDword:
    case RegType::kMultiSz:
    case RegType::kQword:
      return true;
  }
  return false;
}

// The copy takes the new `name` and only the payload field for its type, so stray data left in
// other fields is dropped. A Dword's number is cut to 32 bits here as well, and an unknown type
// yields just the name and type.
RegValue Normalized(std::string_view name, const RegValue& value) {
  RegValue out;
  out.name = std::string(name);
  out.type = value.type;
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      out.text = value.text;
      break;
    case RegType::kDword:
      out.number = static_cast<uint32_t>(value.number);
      break;
    case RegType::kQword:
      out.number = value.number;
      break;
    case RegType::kMultiSz:
      out.strings = value.strings;
      break;
    case RegType::kBinary:
      out.bytes = value.bytes;
      break;
  }
  return out;
}

}  // namespace internal

}  // namespace platform
