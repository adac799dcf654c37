#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tellbus/corestring.h"

namespace CORE {

// An ordered list of named entries; a name may repeat. A value is a string, a 32- or 64-bit
// integer, a boolean, binary bytes or a nested bag.
//
// Names compare without regard to ASCII case everywhere (look-up, set, remove, merge, cursors);
// the spelling stored is the one the entry was added with.
//
// Contents are held behind a shared pointer. `operator&=`, `getBag` results and
// `addBag(name, bag, false)` share contents: a change through one shows in the other.
// Copy construction and `operator=` copy deeply (nested bags included); after `operator=` the bag
// no longer shares with anything. A bag never contains itself: where sharing would make it do so
// (a bag added into itself, `&=` on a nested bag with an ancestor), a deep copy is taken instead.
// A moved-from bag is empty and shares with nothing. A bag is not thread-safe; each thread works
// on its own (the framework copies bags between threads).
//
// Getters convert between scalar types: a string "12" reads as 12 through getInt, an integer 12
// reads as "12" through get, a boolean reads as "true"/"false" and 1/0, and getBool reads the
// strings "true"/"false"/"1"/"0" in any case. A name that is absent, or whose value cannot be
// converted, gives the default.
class PropertyBag {
 public:
  enum class Type { kString, kInt, kInt64, kBool, kBinary, kBag };

  PropertyBag();
  PropertyBag(const PropertyBag& other);
  PropertyBag(PropertyBag&& other) noexcept;
  PropertyBag& operator=(const PropertyBag& other);
  PropertyBag& operator=(PropertyBag&& other) noexcept;
  ~PropertyBag();

  // Makes this bag share `other`'s contents (a deep copy when this bag is nested inside `other`).
  PropertyBag& operator&=(const PropertyBag& other);
  // True when both bags share the same contents.
  bool sharesWith(const PropertyBag& other) const;

  // Append an entry.
  void add(std::string_view name, std::string_view value);
  void addInt(std::string_view name, int32_t value);
  void addInt64(std::string_view name, int64_t value);
  void addBool(std::string_view name, bool value);
  void addBinary(std::string_view name, const std::vector<uint8_t>& value);
  void addBinary(std::string_view name, const void* data, size_t size);
  // copy = true stores a deep copy; copy = false stores a bag sharing `bag`'s contents, unless
  // `bag` is this bag or contains it, which stores a deep copy.
  void addBag(std::string_view name, const PropertyBag& bag, bool copy = true);

  // Replace the value of the first entry of that name (removing any later ones of the same
  // name), or append when the name is absent.
  void set(std::string_view name, std::string_view value);
  void setInt(std::string_view name, int32_t value);
  void setInt64(std::string_view name, int64_t value);
  void setBool(std::string_view name, bool value);
  void setBinary(std::string_view name, const std::vector<uint8_t>& value);
  void setBag(std::string_view name, const PropertyBag& bag, bool copy = true);

  // Values of the first entry of that name. getBinary is empty unless that entry is binary.
  corestring get(std::string_view name, std::string_view fallback = "") const;
  int32_t getInt(std::string_view name, int32_t fallback = 0) const;
  int64_t getInt64(std::string_view name, int64_t fallback = 0) const;
  bool getBool(std::string_view name, bool fallback = false) const;
  std::vector<uint8_t> getBinary(std::string_view name) const;
  // The nested bag, sharing its contents; an empty unattached bag when absent or not a bag.
  PropertyBag getBag(std::string_view name) const;
  // Points at the stored nested bag, or null. Valid until the entry is removed or replaced.
  PropertyBag* getBagPtr(std::string_view name);
  const PropertyBag* getBagPtr(std::string_view name) const;

  bool contains(std::string_view name) const;
  bool isBag(std::string_view name) const;
  bool isBinary(std::string_view name) const;
  size_t size() const;
  bool empty() const { return size() == 0; }

  // By position, 0 <= i < size(); an out-of-range position gives "" / an empty bag / kString /
  // 0 / false / no bytes.
  corestring getName(size_t i) const;
  corestring get(size_t i) const;
  PropertyBag getBag(size_t i) const;
  Type getType(size_t i) const;
  int64_t getInt64(size_t i) const;
  bool getBool(size_t i) const;
  std::vector<uint8_t> getBinary(size_t i) const;

  // Walk a repeated name: start with cursor 0; a non-zero result is the cursor for the next call
  // and `out` holds the value; 0 means no further entry (and `out` is left alone). getNext visits
  // the entries of that name that are not bags, getNextBag the bags (`out` shares their contents).
  size_t getNext(std::string_view name, corestring& out, size_t cursor) const;
  size_t getNextBag(std::string_view name, PropertyBag& out, size_t cursor) const;

  // Remove every entry of that name; true when one was removed.
  bool remove(std::string_view name);
  // As remove, but string and binary values are overwritten with zeros first.
  bool removeAndWipe(std::string_view name);
  // Remove every entry and the error.
  void clear();
  // Moves the entry at position `from` to position `to`, keeping the order of the others.
  // Out-of-range positions change nothing.
  void moveEntry(size_t from, size_t to);
  // The position of the first entry of that name, or size() when there is none.
  size_t find(std::string_view name) const;

  // For each entry of `other`, in order: with overwrite = true, set it here (replacing an
  // existing value of that name); with overwrite = false, add it only when this bag holds no
  // entry of that name yet. Nested bags are copied.
  void merge(const PropertyBag& other, bool overwrite = true);

  // Adds the values of the registry key `key` ("HKLM\..."), ordered by name without regard to
  // case: strings as strings, DWORD as int, QWORD as int64, binary as binary, multi-strings as
  // one string entry per element. With `recursive`, each subkey becomes a nested bag, after the
  // values and in the same order.
  // Returns false when the key does not exist (the bag is then unchanged).
  bool loadFromRegistry(std::string_view key, bool recursive = false);

  // Parses an XML document: every child element of the root becomes an entry named by its tag,
  // in document order: a nested bag when it has child elements, else a string with its text.
  // Attributes are not entries; text beside child elements is ignored. A malformed document
  // (including one with a DOCTYPE, an unknown entity, or elements nested deeper than 64) adds
  // nothing and returns false. `replace` = true clears the bag first.
  bool addFromXml(std::string_view xml, bool replace = false);

  // Where the text of an entry read by addFromXmlWithSpans lies in its document: the smallest
  // byte range of the document holding every piece of text inside the entry's element, its own
  // and its nested elements', as written (references not decoded). begin == end when the element
  // holds no text.
  struct XmlTextSpan {
    size_t begin = 0;
    size_t end = 0;
  };
  // addFromXml that also gives the text span of every entry it adds, in the order of a
  // depth-first walk of the added entries (each entry before the entries nested in it), so that
  // a caller can point at the document's text by what the reader made of it. Returns false and
  // adds nothing where addFromXml does, and also when the document had to be re-encoded to be
  // read (a UTF-16 or Latin-1 document), where no range of `xml` can be given.
  bool addFromXmlWithSpans(std::string_view xml, std::vector<XmlTextSpan>* spans,
                           bool replace = false);

  // Text for logs: `name = "text"` per string entry (`name = 5`, `name = true` for numbers and
  // booleans, `name = <N bytes>` for binary) joined by `separator`; nested entries are written
  // as `parent.child = ...`. With `single_line`, newlines inside values are shown as "\n".
  corestring flattenForDisplay(std::string_view separator = "\r\n", bool single_line = false) const;

  // The error a worker attaches to a reply. getError() is 0 and getErrorText() the fallback
  // while none is set.
  void setError(int32_t code, std::string_view text);
  int32_t getError() const;
  corestring getErrorText(std::string_view fallback = "") const;
  bool hasError() const;

  // Deep equality of entries (names compared exactly) and error.
  bool operator==(const PropertyBag& other) const;

 private:
  struct Contents;
  struct Entry;
  friend struct BagAccess;
  explicit PropertyBag(std::shared_ptr<Contents> contents);
  // The contents to change, created when this bag was moved from.
  Contents& Mutable();
  // The contents to read; a moved-from bag reads as empty.
  const Contents& View() const;

  std::shared_ptr<Contents> contents_;
};

// The JSON form: an array of [name, value] pairs in bag order; a value is a string, an integer,
// true/false, {"binary": "<base64>"} or a nested array. Integers that fit in 32 bits become int
// entries, others int64.
std::string PropertyBagToJson(const PropertyBag& bag);
// Replaces *bag's entries with those of `json`. Returns false with `error` naming the offending
// element when `json` is not such an array; the bag is then unchanged.
bool PropertyBagFromJson(std::string_view json, PropertyBag* bag, std::string* error);

}  // namespace CORE
