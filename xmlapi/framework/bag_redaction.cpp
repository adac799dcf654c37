#include "xmlapi/framework/bag_redaction.h"

#include <set>
#include <string>

#include "xmlapi/framework/text_compare.h"

namespace xmlapi {
namespace {

using internal::EqualsNoCase;
using Type = CORE::PropertyBag::Type;

constexpr const char* kSecretNames[] = {"password",     "oldPassword",  "newPassword1",
                                        "newPassword2", "smartCardPIN", "pin",
                                        "RDPASSERTION"};
constexpr std::string_view kRedacted = "REDACTED";

std::string_view TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// A parameter naming a secret: one of its "name" entries says so.
bool NamesSecret(const CORE::PropertyBag& bag) {
  CORE::corestring name;
  for (size_t cursor = bag.getNext("name", name, 0); cursor != 0;
       cursor = bag.getNext("name", name, cursor)) {
    if (IsSecretBagEntry(name)) return true;
  }
  return false;
}

// Tells which entries of one bag are secret (IsSecretEntry), looking at its "name" entries once.
class SecretEntries {
 public:
  explicit SecretEntries(const CORE::PropertyBag& bag)
      : bag_(bag), names_secret_(NamesSecret(bag)) {}
  bool IsSecret(size_t i) const {
    CORE::corestring name = bag_.getName(i);
    return IsSecretBagEntry(name) || (names_secret_ && !EqualsNoCase(name, "name"));
  }

 private:
  const CORE::PropertyBag& bag_;
  bool names_secret_;
};

// The number of entries nested in `bag`, at any depth.
size_t CountEntries(const CORE::PropertyBag& bag) {
  size_t count = bag.size();
  for (size_t i = 0; i < bag.size(); ++i) {
    if (bag.getType(i) == Type::kBag) count += CountEntries(bag.getBag(i));
  }
  return count;
}

void CollectSecretPositions(const CORE::PropertyBag& bag, size_t& next,
                            std::vector<size_t>& positions) {
  SecretEntries secrets(bag);
  for (size_t i = 0; i < bag.size(); ++i) {
    size_t position = next++;
    bool nested = bag.getType(i) == Type::kBag;
    if (secrets.IsSecret(i)) {
      positions.push_back(position);
      if (nested) next += CountEntries(bag.getBag(i));
    } else if (nested) {
      CollectSecretPositions(bag.getBag(i), next, positions);
    }
  }
}

void CopyValue(const CORE::PropertyBag& bag, size_t i, CORE::PropertyBag& copy) {
  CORE::corestring name = bag.getName(i);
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
      break;  // nested bags are copied by RedactedCopy
  }
}

// A copy of `bag` built entry by entry, in order, with "REDACTED" in place of every value inside
// a secret entry (every value at all when `secret`), keeping the nesting.
CORE::PropertyBag RedactedCopy(const CORE::PropertyBag& bag, bool secret) {
  SecretEntries secrets(bag);
  CORE::PropertyBag copy;
  for (size_t i = 0; i < bag.size(); ++i) {
    bool blank = secret || secrets.IsSecret(i);
    if (bag.getType(i) == Type::kBag) {
      copy.addBag(bag.getName(i), RedactedCopy(bag.getBag(i), blank));
    } else if (blank) {
      copy.add(bag.getName(i), kRedacted);
    } else {
      CopyValue(bag, i, copy);
    }
  }
  return copy;
}

// Wipes and removes every entry of `bag`, at any depth.
void WipeAll(CORE::PropertyBag& bag) {
  std::set<std::string> names;
  for (size_t i = 0; i < bag.size(); ++i) {
    if (bag.getType(i) == Type::kBag) {
      CORE::PropertyBag nested = bag.getBag(i);  // shares the entry's contents
      WipeAll(nested);
    }
    names.insert(bag.getName(i));
  }
  for (const std::string& name : names) bag.removeAndWipe(name);
}

}  // namespace

bool IsSecretBagEntry(std::string_view name) {
  // Blanks around a name are forgiven: a parameter named " password" is not read as the password,
  // but what the client typed into it is the password all the same.
  std::string_view trimmed = TrimBlanks(name);
  for (const char* secret : kSecretNames) {
    if (EqualsNoCase(trimmed, secret)) return true;
  }
  return false;
}

bool IsSecretEntry(const CORE::PropertyBag& bag, size_t position) {
  return SecretEntries(bag).IsSecret(position);
}

std::vector<size_t> SecretEntryPositions(const CORE::PropertyBag& bag) {
  std::vector<size_t> positions;
  size_t next = 0;
  CollectSecretPositions(bag, next, positions);
  return positions;
}

CORE::corestring FlattenBagRedacted(const CORE::PropertyBag& bag, std::string_view separator,
                                    bool single_line) {
  return RedactedCopy(bag, false).flattenForDisplay(separator, single_line);
}

// Whether an entry is secret depends on its name and its bag only, so every entry of a secret
// entry's name is secret too and may be removed with it.
void WipeSecretEntries(CORE::PropertyBag& bag) {
  SecretEntries secrets(bag);
  std::set<std::string> secret_names;
  for (size_t i = 0; i < bag.size(); ++i) {
    bool secret = secrets.IsSecret(i);
    if (bag.getType(i) == Type::kBag) {
      CORE::PropertyBag nested = bag.getBag(i);  // shares the entry's contents
      if (secret) {
        WipeAll(nested);
      } else {
        WipeSecretEntries(nested);
      }
    }
    if (secret) secret_names.insert(bag.getName(i));
  }
  for (const std::string& name : secret_names) bag.removeAndWipe(name);
}

}  // namespace xmlapi
