/*
 * Implements a bag of named, typed entries kept in insertion order, where names match without
 * regard to ASCII case and each bag also carries an optional error code and text. A bag holds a
 * shared pointer to its Contents; copy construction and copy assignment deep-copy every level,
 * while addBag, setBag, getBag and operator&= share Contents unless sharing would make a bag
 * contain itself. Named getters read the first matching entry and convert between types, giving
 * the fallback when no conversion applies. A moved-from bag has no Contents: readers see a static
 * empty one and writers recreate it through Mutable.
 */
#include "tellbus/property_bag.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "platform/registry.h"
#include "property_bag_internal.h"

namespace CORE {

using Contents = BagAccess::Contents;
using Entry = BagAccess::Entry;
using Type = PropertyBag::Type;

namespace {

// Variant positions of each alternative. They are used with index() and in_place_index so that
// every add and set function stores its value in exactly the alternative it names.
constexpr size_t kStringIndex = static_cast<size_t>(Type::kString);
constexpr size_t kIntIndex = static_cast<size_t>(Type::kInt);
constexpr size_t kInt64Index = static_cast<size_t>(Type::kInt64);
constexpr size_t kBoolIndex = static_cast<size_t>(Type::kBool);
constexpr size_t kBinaryIndex = static_cast<size_t>(Type::kBinary);
constexpr size_t kBagIndex = static_cast<size_t>(Type::kBag);

// Only A to Z are folded, so bytes outside ASCII, including UTF-8 sequences, must match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// A function-local static that View returns for a moved-from bag, so const readers never
// dereference a null pointer.
const Contents& EmptyContents() {
  static const Contents kEmpty;
  return kEmpty;
}

// Index of the first entry named `name` at or after `from`, or entries.size().
size_t FindFrom(const std::vector<Entry>& entries, std::string_view name, size_t from) {
  // A linear scan. When the name is absent it returns entries.size(), the same convention the
  // public find uses.
  for (size_t i = from; i < entries.size(); ++i) {
    if (BagNamesEqual(entries[i].name, name)) return i;
  }
  return entries.size();
}

// Only the first match is seen, so later entries with the same name are invisible to the named
// getters.
const Entry* FindFirst(const Contents& contents, std::string_view name) {
  size_t i = FindFrom(contents.entries, name, 0);
  return i < contents.entries.size() ? &contents.entries[i] : nullptr;
}

// Out-of-range indexes give null, which the index getters turn into their default values.
const Entry* EntryAt(const Contents& contents, size_t i) {
  return i < contents.entries.size() ? &contents.entries[i] : nullptr;
}

// Removes the entries named `name` at or after `from`; returns how many were removed.
size_t RemoveFrom(std::vector<Entry>& entries, std::string_view name, size_t from) {
  // remove_if keeps the surviving entries in their order, and entries before `from` are never
  // examined.
  auto first = std::remove_if(entries.begin() + static_cast<ptrdiff_t>(from), entries.end(),
                              [name](const Entry& e) { return BagNamesEqual(e.name, name); });
  size_t removed = static_cast<size_t>(entries.end() - first);
  entries.erase(first, entries.end());
  return removed;
}

// Keeps the position and original spelling of the first match and drops every later duplicate. For
// example, with a=1, b=2, A=3, calling set("A", 9) leaves a=9, b=2. An absent name is appended
// under the given spelling.
void SetEntry(std::vector<Entry>& entries, std::string_view name, BagValue value) {
  size_t i = FindFrom(entries, name, 0);
  if (i == entries.size()) {
    entries.push_back(Entry{std::string(name), std::move(value)});
    return;
  }
  entries[i].value = std::move(value);
  RemoveFrom(entries, name, i + 1);
}

// The number behind an integer or boolean value; nothing for other types.
std::optional<int64_t> NumberOf(const BagValue& value) {
  switch (value.index()) {
    case kIntIndex:
      return std::get<int32_t>(value);
    case kInt64Index:
      return std::get<int64_t>(value);
    case kBoolIndex:
      return std::get<bool>(value) ? 1 : 0;
    default:
      return std::nullopt;
  }
}

// Numbers become decimal text and bools become "true" or "false". Binary and bag values give the
// fallback.
corestring AsString(const BagValue& value, std::string_view fallback) {
  switch (value.index()) {
    case kStringIndex:
      return corestring(std::get<std::string>(value));
    case kBoolIndex:
      return corestring(std::get<bool>(value) ? "true" : "false");
    case kIntIndex:
    case kInt64Index:
      return corestring(std::to_string(*NumberOf(value)));
    default:
      return corestring(fallback);
  }
}

// String text is parsed by corestring with the same fallback. A bool reads as 0 or 1.
int64_t AsInt64(const BagValue& value, int64_t fallback) {
  if (value.index() == kStringIndex)
    return corestring(std::get<std::string>(value)).toInt64(fallback);
  return NumberOf(value).value_or(fallback);
}

// A value outside the int32 range gives the fallback instead of a truncated number. For example,
// an int64 of 3000000000 returns `fallback`.
int32_t AsInt(const BagValue& value, int32_t fallback) {
  if (value.index() == kStringIndex)
    return corestring(std::get<std::string>(value)).toInt(fallback);
  std::optional<int64_t> number = NumberOf(value);
  bool fits = number && *number >= std::numeric_limits<int32_t>::min() &&
              *number <= std::numeric_limits<int32_t>::max();
  return fits ? static_cast<int32_t>(*number) : fallback;
}

// Surrounding spaces, tabs, CR and LF are trimmed first, so " TRUE\n" gives true. Only "1", "0",
// "true" and "false" in any case are accepted; "yes" gives nothing, which leads to the caller's
// fallback.
std::optional<bool> ParseBool(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text == "1" || BagNamesEqual(text, "true")) return true;
  if (text == "0" || BagNamesEqual(text, "false")) return false;
  return std::nullopt;
}

// Any nonzero number counts as true. Binary and bag values give the fallback.
bool AsBool(const BagValue& value, bool fallback) {
  if (value.index() == kStringIndex) {
    return ParseBool(std::get<std::string>(value)).value_or(fallback);
  }
  std::optional<int64_t> number = NumberOf(value);
  return number ? *number != 0 : fallback;
}

// Only binary values are returned. A string is not converted, so it yields an empty vector.
std::vector<uint8_t> AsBinary(const BagValue& value) {
  const auto* bytes = std::get_if<std::vector<uint8_t>>(&value);
  return bytes ? *bytes : std::vector<uint8_t>();
}

// Because the result shares the stored contents, writes through it change the nested bag inside
// its parent. A nested bag left without contents yields a fresh empty bag instead.
PropertyBag AsBag(const BagValue& value) {
  const auto* bag = std::get_if<PropertyBag>(&value);
  if (bag == nullptr || BagAccess::ContentsOf(*bag) == nullptr) return PropertyBag();
  // Copying the shared pointer, not the bag: the result shares the stored contents.
  return BagAccess::Wrap(BagAccess::SharedContentsOf(*bag));
}

// True when `target` is `from` or is nested somewhere inside it.
bool Reaches(const Contents* from, const Contents* target) {
  // Walks every nested bag depth-first. NestedValue uses it to refuse sharing that would put
  // `target` inside itself.
  if (from == nullptr) return false;
  if (from == target) return true;
  return std::any_of(from->entries.begin(), from->entries.end(), [target](const Entry& e) {
    const auto* bag = std::get_if<PropertyBag>(&e.value);
    return bag != nullptr && Reaches(BagAccess::ContentsOf(*bag), target);
  });
}

// True when the bag object `handle` is stored as an entry somewhere inside `from`.
bool HoldsHandle(const Contents* from, const PropertyBag* handle) {
  // Compares the addresses of PropertyBag objects stored as entries, not their contents.
  // operator&= uses it to learn whether `this` is itself stored somewhere inside the other bag.
  if (from == nullptr) return false;
  return std::any_of(from->entries.begin(), from->entries.end(), [handle](const Entry& e) {
    const auto* bag = std::get_if<PropertyBag>(&e.value);
    return bag != nullptr && (bag == handle || HoldsHandle(BagAccess::ContentsOf(*bag), handle));
  });
}

// The value to store for `bag` inside `host`: shared when asked for and when sharing cannot make
// `host` contain itself, else a deep copy.
BagValue NestedValue(const PropertyBag& bag, bool copy, const Contents* host) {
  // When `copy` is set, or sharing is refused, the variant is built from `bag` through the copy
  // constructor, which copies every level. For example, a.addBag("x", a, false) copies, because
  // a's contents reach the host. When `host` is null (a moved-from bag), nothing can reach it, so
  // sharing is always allowed.
  const Contents* source = BagAccess::ContentsOf(bag);
  if (copy || source == nullptr || Reaches(source, host)) {
    return BagValue(std::in_place_index<kBagIndex>, bag);
  }
  return BagValue(std::in_place_index<kBagIndex>,
                  BagAccess::Wrap(BagAccess::SharedContentsOf(bag)));
}

// Overwrites the bytes of a string or binary value, spare capacity included, with zeros.
void WipeValue(BagValue& value) {
  // Resizing to the capacity makes the zeroing reach bytes left over from longer earlier contents.
  // OPENSSL_cleanse is used so the writes are not optimised away. Bools, numbers and nested bags
  // are left as they are.
  if (auto* text = std::get_if<std::string>(&value)) {
    text->resize(text->capacity());
    OPENSSL_cleanse(text->data(), text->size());
  } else if (auto* bytes = std::get_if<std::vector<uint8_t>>(&value)) {
    bytes->resize(bytes->capacity());
    OPENSSL_cleanse(bytes->data(), bytes->size());
  }
}

// Binary values show only their length, for example "<16 bytes>". In single-line mode CR and LF
// become the two characters backslash-r and backslash-n, so a multi-line value cannot break the
// one-line layout.
std::string ForDisplay(const BagValue& value, bool single_line) {
  if (value.index() == kBinaryIndex) {
    return "<" + std::to_string(std::get<std::vector<uint8_t>>(value).size()) + " bytes>";
  }
  std::string text = AsString(value, "");
  if (!single_line) return text;
  std::string shown;
  shown.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Nested names are joined with dots. For example, {user: {name: "x"}, n: 5} with separator ", "
// gives `user.name = "x", n = 5`. Because `first` is passed through the recursion, separators
// appear only between printed entries, and an empty nested bag prints nothing.
void Flatten(const Contents& contents, const std::string& prefix, std::string_view separator,
             bool single_line, corestring& out, bool& first) {
  for (const Entry& entry : contents.entries) {
    std::string path = prefix + entry.name;
    if (const auto* nested = std::get_if<PropertyBag>(&entry.value)) {
      const Contents* inner = BagAccess::ContentsOf(*nested);
      if (inner != nullptr) Flatten(*inner, path + ".", separator, single_line, out, first);
      continue;
    }
    if (!first) out += separator;
    first = false;
    // `name = "text"` is the shape log readers and the secret redaction of traced requests know.
    bool quoted = entry.type() == PropertyBag::Type::kString;
    out += path;
    out += quoted ? " = \"" : " = ";
    out += ForDisplay(entry.value, single_line);
    if (quoted) out += '"';
  }
}

// A DWORD keeps its low 32 bits as a signed int, so 0xFFFFFFFF reads back as -1. A multi-string
// becomes one string entry per item, all under the same name, which getNext can walk. Registry
// types not listed here add nothing.
void AddRegistryValue(const platform::RegValue& value, std::vector<Entry>& entries) {
  using platform::RegType;
  switch (value.type) {
    case RegType::kSz:
    case RegType::kExpandSz:
      entries.push_back(Entry{value.name, BagValue(std::in_place_index<kStringIndex>, value.text)});
      break;
    case RegType::kDword:
      entries.push_back(
          Entry{value.name, BagValue(std::in_place_index<kIntIndex>,
                                     static_cast<int32_t>(value.number & 0xffffffffu))});
      break;
    case RegType::kQword:
      entries.push_back(Entry{value.name, BagValue(std::in_place_index<kInt64Index>,
                                                   static_cast<int64_t>(value.number))});
      break;
    case RegType::kBinary:
      entries.push_back(
          Entry{value.name, BagValue(std::in_place_index<kBinaryIndex>, value.bytes)});
      break;
    case RegType::kMultiSz:
      for (const std::string& text : value.strings) {
        entries.push_back(Entry{value.name, BagValue(std::in_place_index<kStringIndex>, text)});
      }
      break;
  }
}

// Reads the key into `entries`; false when the key cannot be listed.
bool LoadKey(platform::RegistryStore& store, const std::string& key, bool recursive,
             std::vector<Entry>& entries) {
  // Values are appended before subkeys, and each subkey becomes a nested bag named after it, with
  // its path joined by a backslash. A failure at any depth makes the whole load fail, leaving a
  // partial `entries` behind.
  std::vector<platform::RegValue> values;
  if (store.ListValues(key, &values) != 0) return false;
  for (const platform::RegValue& value : values) AddRegistryValue(value, entries);
  if (!recursive) return true;
  std::vector<std::string> subkeys;
  if (store.ListSubkeys(key, &subkeys) != 0) return false;
  for (std::string& name : subkeys) {
    PropertyBag nested;
    if (!LoadKey(store, key + "\\" + name, true, BagAccess::Entries(nested))) return false;
    entries.push_back(
        Entry{std::move(name), BagValue(std::in_place_index<kBagIndex>, std::move(nested))});
  }
  return true;
}

}  // namespace

// Sizes are compared first, so names of different lengths never match, even when they differ only
// by case.
bool BagNamesEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

// Every constructed bag owns non-null contents; only a move can leave contents_ null.
PropertyBag::PropertyBag() : contents_(std::make_shared<Contents>()) {}
// Shares the given contents with no copying; only BagAccess::Wrap reaches this.
PropertyBag::PropertyBag(std::shared_ptr<Contents> contents) : contents_(std::move(contents)) {}
// Copying Contents copies each entry, and a nested PropertyBag's copy constructor repeats this, so
// the copy shares nothing with `other` at any depth.
PropertyBag::PropertyBag(const PropertyBag& other)
    : contents_(std::make_shared<Contents>(other.View())) {}
// Leaves `other` with null contents, which View and Mutable handle.
PropertyBag::PropertyBag(PropertyBag&& other) noexcept = default;
PropertyBag::~PropertyBag() = default;

PropertyBag& PropertyBag::operator=(const PropertyBag& other) {
  // The copy is made before the old contents go, which may hold `other`.
  if (this != &other) contents_ = std::make_shared<Contents>(other.View());
  return *this;
}

// The moved-from bag is left with null contents, and this bag's old contents are released, or kept
// alive by any bag still sharing them.
PropertyBag& PropertyBag::operator=(PropertyBag&& other) noexcept {
  if (this != &other) contents_ = std::move(other.contents_);
  return *this;
}

// Makes this bag share the other's contents, so later writes through either bag are seen by both.
// If `this` is stored as an entry inside `other`, sharing would make `other` contain itself, so a
// deep copy is taken instead.
PropertyBag& PropertyBag::operator&=(const PropertyBag& other) {
  if (contents_ == other.contents_) return *this;
  if (HoldsHandle(other.contents_.get(), this)) {
    contents_ = std::make_shared<Contents>(other.View());
  } else {
    contents_ = other.contents_;
  }
  return *this;
}

// Two moved-from bags both hold null and are reported as not sharing.
bool PropertyBag::sharesWith(const PropertyBag& other) const {
  return contents_ != nullptr && contents_ == other.contents_;
}

// Every writer goes through here, so a moved-from bag becomes usable again with empty contents.
PropertyBag::Contents& PropertyBag::Mutable() {
  if (contents_ == nullptr) contents_ = std::make_shared<Contents>();
  return *contents_;
}

const PropertyBag::Contents& PropertyBag::View() const {
  return contents_ != nullptr ? *contents_ : EmptyContents();
}

// Always appends, even when the name already exists. Duplicates are kept, and the named getters
// return the first.
void PropertyBag::add(std::string_view name, std::string_view value) {
  Mutable().entries.push_back(
      Entry{std::string(name), BagValue(std::in_place_index<kStringIndex>, value)});
}

void PropertyBag::addInt(std::string_view name, int32_t value) {
  Mutable().entries.push_back(
      Entry{std::string(name), BagValue(std::in_place_index<kIntIndex>, value)});
}

void PropertyBag::addInt64(std::string_view name, int64_t value) {
  Mutable().entries.push_back(
      Entry{std::string(name), BagValue(std::in_place_index<kInt64Index>, value)});
}

void PropertyBag::addBool(std::string_view name, bool value) {
  Mutable().entries.push_back(
      Entry{std::string(name), BagValue(std::in_place_index<kBoolIndex>, value)});
}

void PropertyBag::addBinary(std::string_view name, const std::vector<uint8_t>& value) {
  Mutable().entries.push_back(
      Entry{std::string(name), BagValue(std::in_place_index<kBinaryIndex>, value)});
}

// Copies `size` bytes starting at `data` into a new vector.
void PropertyBag::addBinary(std::string_view name, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  addBinary(name, std::vector<uint8_t>(bytes, bytes + size));
}

// The nesting value is worked out against the current contents before Mutable runs; on a
// moved-from bag the host is null and sharing is allowed.
void PropertyBag::addBag(std::string_view name, const PropertyBag& bag, bool copy) {
  BagValue value = NestedValue(bag, copy, contents_.get());
  Mutable().entries.push_back(Entry{std::string(name), std::move(value)});
}

// Replaces the first match in place and drops later duplicates, as SetEntry does.
void PropertyBag::set(std::string_view name, std::string_view value) {
  SetEntry(Mutable().entries, name, BagValue(std::in_place_index<kStringIndex>, value));
}

void PropertyBag::setInt(std::string_view name, int32_t value) {
  SetEntry(Mutable().entries, name, BagValue(std::in_place_index<kIntIndex>, value));
}

void PropertyBag::setInt64(std::string_view name, int64_t value) {
  SetEntry(Mutable().entries, name, BagValue(std::in_place_index<kInt64Index>, value));
}

void PropertyBag::setBool(std::string_view name, bool value) {
  SetEntry(Mutable().entries, name, BagValue(std::in_place_index<kBoolIndex>, value));
}

void PropertyBag::setBinary(std::string_view name, const std::vector<uint8_t>& value) {
  SetEntry(Mutable().entries, name, BagValue(std::in_place_index<kBinaryIndex>, value));
}

// Runs the same cycle check as addBag before replacing an existing entry.
void PropertyBag::setBag(std::string_view name, const PropertyBag& bag, bool copy) {
  BagValue value = NestedValue(bag, copy, contents_.get());
  SetEntry(Mutable().entries, name, std::move(value));
}

// The first entry with the name is converted to text. A missing name and a binary or bag value
// both give `fallback`.
corestring PropertyBag::get(std::string_view name, std::string_view fallback) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr ? AsString(entry->value, fallback) : corestring(fallback);
}

// Strings are parsed, bools give 0 or 1, and values that do not fit in int32 give `fallback`.
int32_t PropertyBag::getInt(std::string_view name, int32_t fallback) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr ? AsInt(entry->value, fallback) : fallback;
}

int64_t PropertyBag::getInt64(std::string_view name, int64_t fallback) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr ? AsInt64(entry->value, fallback) : fallback;
}

bool PropertyBag::getBool(std::string_view name, bool fallback) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr ? AsBool(entry->value, fallback) : fallback;
}

std::vector<uint8_t> PropertyBag::getBinary(std::string_view name) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr ? AsBinary(entry->value) : std::vector<uint8_t>();
}

// The result shares the stored nested contents, so changes made through it show up in this bag. A
// missing or non-bag entry gives an unrelated empty bag.
PropertyBag PropertyBag::getBag(std::string_view name) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr ? AsBag(entry->value) : PropertyBag();
}

// Reuses the const lookup. The pointer refers into the entries vector, so any add, set, remove or
// move on this bag can leave it dangling.
PropertyBag* PropertyBag::getBagPtr(std::string_view name) {
  return const_cast<PropertyBag*>(std::as_const(*this).getBagPtr(name));
}

// Returns null when the first entry with the name is not a bag.
const PropertyBag* PropertyBag::getBagPtr(std::string_view name) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr ? std::get_if<PropertyBag>(&entry->value) : nullptr;
}

bool PropertyBag::contains(std::string_view name) const {
  return FindFirst(View(), name) != nullptr;
}

bool PropertyBag::isBag(std::string_view name) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr && entry->type() == Type::kBag;
}

bool PropertyBag::isBinary(std::string_view name) const {
  const Entry* entry = FindFirst(View(), name);
  return entry != nullptr && entry->type() == Type::kBinary;
}

// Counts every entry, including duplicates, and counts a nested bag as one entry.
size_t PropertyBag::size() const { return View().entries.size(); }

// Returns the name with the spelling it was stored under, not the spelling used in a lookup.
corestring PropertyBag::getName(size_t i) const {
  const Entry* entry = EntryAt(View(), i);
  return entry != nullptr ? corestring(entry->name) : corestring();
}

// Binary and bag entries give an empty string.
corestring PropertyBag::get(size_t i) const {
  const Entry* entry = EntryAt(View(), i);
  return entry != nullptr ? AsString(entry->value, "") : corestring();
}

PropertyBag PropertyBag::getBag(size_t i) const {
  const Entry* entry = EntryAt(View(), i);
  return entry != nullptr ? AsBag(entry->value) : PropertyBag();
}

// An out-of-range index reports kString, the same as a real string entry, so callers must check
// size() to tell them apart.
PropertyBag::Type PropertyBag::getType(size_t i) const {
  const Entry* entry = EntryAt(View(), i);
  return entry != nullptr ? entry->type() : Type::kString;
}

// Uses 0 as the fallback, so a missing entry and an unconvertible value both read as 0.
int64_t PropertyBag::getInt64(size_t i) const {
  const Entry* entry = EntryAt(View(), i);
  return entry != nullptr ? AsInt64(entry->value, 0) : 0;
}

bool PropertyBag::getBool(size_t i) const {
  const Entry* entry = EntryAt(View(), i);
  return entry != nullptr && AsBool(entry->value, false);
}

std::vector<uint8_t> PropertyBag::getBinary(size_t i) const {
  const Entry* entry = EntryAt(View(), i);
  return entry != nullptr ? AsBinary(entry->value) : std::vector<uint8_t>();
}

// Returns the index after the match, to be used as the next cursor, or 0 when nothing is left; a
// match always returns at least 1, so 0 is unambiguous. For example, a match at index 2 returns 3,
// and the next call starts from 3. Bag entries are skipped.
size_t PropertyBag::getNext(std::string_view name, corestring& out, size_t cursor) const {
  const std::vector<Entry>& entries = View().entries;
  for (size_t i = cursor; i < entries.size(); ++i) {
    if (entries[i].type() != Type::kBag && BagNamesEqual(entries[i].name, name)) {
      out = AsString(entries[i].value, "");
      return i + 1;
    }
  }
  return 0;
}

// The bag counterpart of getNext, with the same cursor rules. `out` ends up sharing the found
// nested bag through operator&=.
size_t PropertyBag::getNextBag(std::string_view name, PropertyBag& out, size_t cursor) const {
  const std::vector<Entry>& entries = View().entries;
  for (size_t i = cursor; i < entries.size(); ++i) {
    if (entries[i].type() == Type::kBag && BagNamesEqual(entries[i].name, name)) {
      // `out` may be this bag: once it points elsewhere, `entries` may be gone.
      out &= std::get<PropertyBag>(entries[i].value);
      return i + 1;
    }
  }
  return 0;
}

// The contains check stops Mutable from giving a moved-from bag new contents when there is nothing
// to remove. Every entry with the name is removed.
bool PropertyBag::remove(std::string_view name) {
  if (!contains(name)) return false;
  return RemoveFrom(Mutable().entries, name, 0) > 0;
}

// Each matching string or binary value is zeroed before it is erased. When the contents are
// shared, every sharing bag loses and wipes these entries too.
bool PropertyBag::removeAndWipe(std::string_view name) {
  if (!contains(name)) return false;
  std::vector<Entry>& entries = Mutable().entries;
  for (Entry& entry : entries) {
    if (BagNamesEqual(entry.name, name)) WipeValue(entry.value);
  }
  return RemoveFrom(entries, name, 0) > 0;
}

// Moves one entry and shifts the ones between. For example, with [a b c d], from=3, to=1 gives [a
// d b c], and from=1, to=3 gives [a c d b]. Out-of-range or equal indexes do nothing.
void PropertyBag::moveEntry(size_t from, size_t to) {
  if (from >= size() || to >= size() || from == to) return;
  std::vector<Entry>& entries = Mutable().entries;
  auto first = entries.begin();
  if (from > to) {
    std::rotate(first + to, first + from, first + from + 1);
  } else {
    std::rotate(first + from, first + from + 1, first + to + 1);
  }
}

// Returns size(), not a sentinel such as npos, when the name is absent.
size_t PropertyBag::find(std::string_view name) const {
  const std::vector<Entry>& entries = View().entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (BagNamesEqual(entries[i].name, name)) return i;
  }
  return entries.size();
}

// Swapping the whole Contents also resets the error flag, code and text, and every bag that shares
// these contents sees it emptied.
void PropertyBag::clear() {
  // Swapped out first: destroying the old entries may release a bag that `this` lives in.
  Contents old;
  std::swap(old, Mutable());
}

// With `overwrite`, entries go through SetEntry, so duplicates in `other` collapse to the last
// value. Without it, only names absent here are added, so the first duplicate wins. The error
// fields of `other` are not merged.
void PropertyBag::merge(const PropertyBag& other, bool overwrite) {
  // A deep copy: `other` may share with this bag or live inside it, and nested bags are copied.
  Contents source = other.View();
  std::vector<Entry>& entries = Mutable().entries;
  for (Entry& entry : source.entries) {
    if (overwrite) {
      SetEntry(entries, entry.name, std::move(entry.value));
    } else if (FindFrom(entries, entry.name, 0) == entries.size()) {
      entries.push_back(std::move(entry));
    }
  }
}

// Reads into a local vector, so a failed read leaves this bag untouched. On success the entries
// are appended after any existing ones rather than replacing them.
bool PropertyBag::loadFromRegistry(std::string_view key, bool recursive) {
  std::vector<Entry> loaded;
  if (!LoadKey(platform::Registry(), std::string(key), recursive, loaded)) return false;
  std::vector<Entry>& entries = Mutable().entries;
  std::move(loaded.begin(), loaded.end(), std::back_inserter(entries));
  return true;
}

// Starts with no prefix and with `first` set, so the output has no leading separator.
corestring PropertyBag::flattenForDisplay(std::string_view separator, bool single_line) const {
  corestring out;
  bool first = true;
  Flatten(View(), "", separator, single_line, out, first);
  return out;
}

// Marks the error as present even when `text` is empty, so getErrorText then returns the empty
// text instead of the fallback.
void PropertyBag::setError(int32_t code, std::string_view text) {
  Contents& contents = Mutable();
  contents.has_error = true;
  contents.error_code = code;
  contents.error_text = text;
}

// Returns the stored code whether or not an error was set; the default is 0.
int32_t PropertyBag::getError() const { return View().error_code; }

corestring PropertyBag::getErrorText(std::string_view fallback) const {
  const Contents& contents = View();
  return contents.has_error ? corestring(contents.error_text) : corestring(fallback);
}

bool PropertyBag::hasError() const { return View().has_error; }

// Unlike lookups, names are compared here with their case, and entry order matters. Nested bags
// compare through this same operator. Two moved-from bags both view the static empty contents, so
// they compare equal at once.
bool PropertyBag::operator==(const PropertyBag& other) const {
  const Contents& a = View();
  const Contents& b = other.View();
  if (&a == &b) return true;
  auto same_entry = [](const Entry& x, const Entry& y) {
    return x.name == y.name && x.value == y.value;
  };
  return std::tie(a.has_error, a.error_code, a.error_text) ==
             std::tie(b.has_error, b.error_code, b.error_text) &&
         std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
                    same_entry);
}

}  // namespace CORE
