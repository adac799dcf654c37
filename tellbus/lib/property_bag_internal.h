#pragma once

// The storage behind PropertyBag, shared by the files that implement it (core, XML, JSON).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tellbus/property_bag.h"

namespace CORE {

// The alternatives are listed in the order of PropertyBag::Type, so index() is the type.
using BagValue =
    std::variant<std::string, int32_t, int64_t, bool, std::vector<uint8_t>, PropertyBag>;

struct PropertyBag::Entry {
  std::string name;
  BagValue value;

  Type type() const { return static_cast<Type>(value.index()); }
};

struct PropertyBag::Contents {
  std::vector<Entry> entries;
  bool has_error = false;
  int32_t error_code = 0;
  std::string error_text;
};

// Lets the readers in other files build contents directly, without the per-entry checks of the
// public add functions.
struct BagAccess {
  using Entry = PropertyBag::Entry;
  using Contents = PropertyBag::Contents;

  static std::vector<Entry>& Entries(PropertyBag& bag) { return bag.Mutable().entries; }
  // Null for a moved-from bag.
  static const Contents* ContentsOf(const PropertyBag& bag) { return bag.contents_.get(); }
  static std::shared_ptr<Contents> SharedContentsOf(const PropertyBag& bag) {
    return bag.contents_;
  }
  static PropertyBag Wrap(std::shared_ptr<Contents> contents) {
    return PropertyBag(std::move(contents));
  }
};

// True when the names are equal without regard to ASCII case.
bool BagNamesEqual(std::string_view a, std::string_view b);

}  // namespace CORE
