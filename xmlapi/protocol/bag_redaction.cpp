/*
 * Produces a display text of a property bag with the values of its secret entries replaced.
 * FlattenBagRedacted builds a redacted copy with RedactedCopy, which asks IsSecretBagEntry about
 * every name, and then flattens that copy, so the original bag is only read.
 */
#include "xmlapi/protocol/bag_redaction.h"

#include <strings.h>

#include <string>

namespace xmlapi {
namespace {

constexpr const char* kSecretNames[] = {"PASSWORD", "SMARTCARDPIN", "RDPASSERTION"};
constexpr std::string_view kRedacted = "REDACTED";

// A copy of `bag` built entry by entry, in order, with "REDACTED" in place of each secret.
CORE::PropertyBag RedactedCopy(const CORE::PropertyBag& bag) {
  using Type = CORE::PropertyBag::Type;
  CORE::PropertyBag copy;
  for (size_t i = 0; i < bag.size(); ++i) {
    CORE::corestring name = bag.getName(i);
    // The name is tested before the type, so a secret entry of any type, even a nested bag,
    // becomes the plain string "REDACTED" and its contents are not visited.
    if (IsSecretBagEntry(name)) {
      copy.add(name, kRedacted);
      continue;
    }
    switch (bag.getType(i)) {
      case Type::kString:
        copy.add(name, bag.get(i));
        break;
      case Type::kInt:
        copy.addInt(name, static_cast<int32_t>(bag.getInt64(i)));
        break;
      case Type::kInt64:
        copy.addInt64(name, bag.getInt64(i));
        break;
      case Type::kBool:
        copy.addBool(name, bag.getBool(i));
        break;
      case Type::kBinary:
        copy.addBinary(name, bag.getBinary(i));
        break;
      case Type::kBag:
        copy.addBag(name, RedactedCopy(bag.getBag(i)));
        break;
    }
  }
  return copy;
}

}  // namespace

bool IsSecretBagEntry(std::string_view name) {
  for (const char* secret : kSecretNames) {
    // The length test comes first because strncasecmp compares only name.size() bytes: without it
    // "PASS" would match the start of "PASSWORD".
    if (name.size() == std::char_traits<char>::length(secret) &&
        strncasecmp(name.data(), secret, name.size()) == 0) {
      return true;
    }
  }
  return false;
}

CORE::corestring FlattenBagRedacted(const CORE::PropertyBag& bag, std::string_view separator) {
  return RedactedCopy(bag).flattenForDisplay(separator);
}

}  // namespace xmlapi
