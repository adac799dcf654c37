// PropertyBag::addFromXml: an XML document read into a bag with pugixml.
//
// pugixml is asked to leave references alone (no parse_escapes) because it keeps unknown ones in
// the text without complaint; this reader decodes the five predefined entities and character
// references itself and refuses anything else. Document type declarations are kept as nodes only
// so that a document carrying one can be refused: no entity is ever declared, so none expands.

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "property_bag_internal.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"

namespace CORE {
namespace {

using Entry = BagAccess::Entry;
using Contents = BagAccess::Contents;
using XmlTextSpan = PropertyBag::XmlTextSpan;

// The root element is at depth 1.
constexpr int kMaxDepth = 64;

// parse_fragment keeps text outside the root element as nodes, so that it can be refused; the
// reader itself insists on exactly one root element.
// parse_embed_pcdata stores an element's first text piece in the element itself, which saves a
// node per leaf.
constexpr unsigned int kParseOptions = pugi::parse_cdata | pugi::parse_eol | pugi::parse_doctype |
                                       pugi::parse_ws_pcdata_single | pugi::parse_fragment |
                                       pugi::parse_embed_pcdata;

constexpr size_t kStringIndex = static_cast<size_t>(PropertyBag::Type::kString);
constexpr size_t kBagIndex = static_cast<size_t>(PropertyBag::Type::kBag);

// True for the code points an XML document may carry.
bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// "#65" or "#x41" (the text between '&' and ';'); false when it is not a valid XML character.
bool DecodeCharReference(std::string_view name, uint32_t* code) {
  int base = 10;
  name.remove_prefix(1);
  if (!name.empty() && name.front() == 'x') {
    base = 16;
    name.remove_prefix(1);
  }
  if (name.empty()) return false;
  const char* end = name.data() + name.size();
  auto [stop, error] = std::from_chars(name.data(), end, *code, base);
  return error == std::errc() && stop == end && IsXmlChar(*code);
}

// Decodes the reference `name` (the text between '&' and ';') into `out`; false when unknown.
bool DecodeReference(std::string_view name, std::string* out) {
  static constexpr std::pair<std::string_view, char> kPredefined[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& [entity, c] : kPredefined) {
    if (name == entity) {
      if (out != nullptr) *out += c;
      return true;
    }
  }
  uint32_t code = 0;
  if (name.empty() || name.front() != '#' || !DecodeCharReference(name, &code)) return false;
  if (out != nullptr) AppendUtf8(code, out);
  return true;
}

bool IsBlank(const char* text) {
  return std::string_view(text).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Where the text pieces of one document lie. pugixml parses a copy of the document in place, so
// a piece's offset in that copy is its offset in the document as given; only the piece's end
// has to be found in the document as given, since the copy is changed by the parse.
class TextSpanRecorder {
 public:
  // `parsed` is the copy of `original` that pugixml parses in place.
  TextSpanRecorder(std::string_view original, const char* parsed, std::vector<XmlTextSpan>* spans)
      : original_(original), parsed_(parsed), spans_(spans) {}

  // Starts the span of the next entry (entries come depth first); its index.
  size_t Open() {
    spans_->emplace_back();
    return spans_->size() - 1;
  }
  // Widens span `index` to hold the text piece that pugixml reads at `raw`.
  void AddPiece(size_t index, const char* raw, bool cdata);
  // Widens span `index` to hold the spans of the entries nested in it (those opened after it).
  void CoverNested(size_t index);
  // False when a piece did not lie in the parsed copy: pugixml re-encoded the document.
  bool complete() const { return complete_; }

 private:
  static void Cover(XmlTextSpan& span, size_t begin, size_t end);
  std::string_view original_;
  const char* parsed_;
  std::vector<XmlTextSpan>* spans_;
  bool complete_ = true;
};

void TextSpanRecorder::AddPiece(size_t index, const char* raw, bool cdata) {
  if (*raw == '\0') return;
  if (raw < parsed_ || raw >= parsed_ + original_.size()) {
    complete_ = false;
    return;
  }
  size_t begin = static_cast<size_t>(raw - parsed_);
  // Character data ends where markup starts; a CDATA section at its closing "]]>".
  size_t end = cdata ? original_.find("]]>", begin) : original_.find('<', begin);
  Cover((*spans_)[index], begin, end == std::string_view::npos ? original_.size() : end);
}

void TextSpanRecorder::CoverNested(size_t index) {
  for (size_t nested = index + 1; nested < spans_->size(); ++nested) {
    const XmlTextSpan& inner = (*spans_)[nested];
    if (inner.begin != inner.end) Cover((*spans_)[index], inner.begin, inner.end);
  }
}

void TextSpanRecorder::Cover(XmlTextSpan& span, size_t begin, size_t end) {
  if (span.begin == span.end) {
    span = {begin, end};
    return;
  }
  span.begin = std::min(span.begin, begin);
  span.end = std::max(span.end, end);
}

// Builds the entries of one document, refusing what the bag must not accept.
class XmlBagReader {
 public:
  // `buffer` is the start of the text pugixml parsed; fault offsets count from it. With
  // `spans`, the text span of every entry is recorded too.
  XmlBagReader(const char* buffer, TextSpanRecorder* spans) : buffer_(buffer), spans_(spans) {}

  // Reads the children of the document node: exactly one root element, no doctype.
  bool ReadDocument(pugi::xml_node document, std::vector<Entry>& out);

  const char* fault() const { return fault_; }
  ptrdiff_t fault_offset() const { return fault_at_ - buffer_; }

 private:
  bool ReadChildElements(pugi::xml_node parent, int depth, std::vector<Entry>& out);
  bool ReadElement(pugi::xml_node element, int depth, std::vector<Entry>& out);
  // `span` is the index of the element's span, or kNoSpan.
  bool ReadText(pugi::xml_node element, std::string* text, size_t* child_elements, size_t span);
  bool CheckAttributes(pugi::xml_node element);
  // Appends `raw` with its references decoded to `out` (or only checks it when `out` is null).
  bool Decode(const char* raw, std::string* out);
  bool Fail(const char* description, const char* at);
  static constexpr size_t kNoSpan = static_cast<size_t>(-1);
  const char* buffer_;
  TextSpanRecorder* spans_;
  const char* fault_ = nullptr;
  const char* fault_at_ = nullptr;
};

bool XmlBagReader::ReadDocument(pugi::xml_node document, std::vector<Entry>& out) {
  pugi::xml_node root;
  for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
    pugi::xml_node_type type = child.type();
    if (type == pugi::node_doctype) {
      return Fail("document type declarations are not accepted", child.value());
    }
    if (type == pugi::node_cdata || (type == pugi::node_pcdata && !IsBlank(child.value()))) {
      return Fail("text outside the root element", child.value());
    }
    if (type != pugi::node_element) continue;
    if (root) return Fail("more than one root element", child.name());
    root = child;
  }
  // The root's own text is no entry, but a bad reference in it still makes the document malformed.
  std::string ignored;
  size_t child_elements = 0;
  if (!CheckAttributes(root) || !ReadText(root, &ignored, &child_elements, kNoSpan)) {
    return false;
  }
  out.reserve(child_elements);
  return ReadChildElements(root, 1, out);
}

bool XmlBagReader::ReadChildElements(pugi::xml_node parent, int depth, std::vector<Entry>& out) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && !ReadElement(child, depth + 1, out)) return false;
  }
  return true;
}

bool XmlBagReader::ReadElement(pugi::xml_node element, int depth, std::vector<Entry>& out) {
  if (depth > kMaxDepth) return Fail("elements nested deeper than 64", element.name());
  // Built in place: `out` has room for every sibling, so the reference stays valid while the
  // element's own children go into their own bag.
  Entry& entry = out.emplace_back(Entry{element.name(), {}});
  std::string& text = std::get<kStringIndex>(entry.value);
  size_t child_elements = 0;
  size_t span = spans_ != nullptr ? spans_->Open() : kNoSpan;
  if (!CheckAttributes(element) || !ReadText(element, &text, &child_elements, span)) return false;
  if (child_elements == 0) return true;
  auto nested = std::make_shared<Contents>();
  nested->entries.reserve(child_elements);
  if (!ReadChildElements(element, depth, nested->entries)) return false;
  entry.value.emplace<kBagIndex>(BagAccess::Wrap(std::move(nested)));
  if (spans_ != nullptr) spans_->CoverNested(span);
  return true;
}

// Appends the element's text pieces in order (the first one pugixml embedded in the element,
// then text and CDATA children) and counts its child elements. Text beside child elements is
// decoded too, only to refuse a bad reference in it.
bool XmlBagReader::ReadText(pugi::xml_node element, std::string* text, size_t* child_elements,
                            size_t span) {
  const bool spanned = span != kNoSpan;
  if (!Decode(element.value(), text)) return false;
  if (spanned) spans_->AddPiece(span, element.value(), false);
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_element:
        ++*child_elements;
        break;
      case pugi::node_pcdata:
        if (!Decode(child.value(), text)) return false;
        if (spanned) spans_->AddPiece(span, child.value(), false);
        break;
      case pugi::node_cdata:
        text->append(child.value());
        if (spanned) spans_->AddPiece(span, child.value(), true);
        break;
      default:
        break;
    }
  }
  return true;
}

bool XmlBagReader::CheckAttributes(pugi::xml_node element) {
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    const char* value = attribute.value();
    if (std::strchr(value, '<') != nullptr) return Fail("'<' in an attribute value", value);
    if (!Decode(value, nullptr)) return false;
  }
  return true;
}

bool XmlBagReader::Decode(const char* raw, std::string* out) {
  if (*raw == '\0') return true;  // most elements that hold others carry no text of their own
  std::string_view rest(raw);
  for (size_t amp = rest.find('&'); amp != std::string_view::npos; amp = rest.find('&')) {
    if (out != nullptr) out->append(rest.substr(0, amp));
    size_t semicolon = rest.find(';', amp);
    if (semicolon == std::string_view::npos ||
        !DecodeReference(rest.substr(amp + 1, semicolon - amp - 1), out)) {
      return Fail("unknown or malformed reference", rest.data() + amp);
    }
    rest.remove_prefix(semicolon + 1);
  }
  if (out != nullptr) out->append(rest);
  return true;
}

bool XmlBagReader::Fail(const char* description, const char* at) {
  fault_ = description;
  fault_at_ = at;
  return false;
}

// pugixml takes a 32 KiB page from the allocator for every document. A request that large makes
// the allocator fold its small free blocks together each time, which then slows down every small
// allocation the bag makes. Each thread keeps one page for its documents instead. This pugixml is
// private to the framework library, so the hook touches no other user of it.
class PageCache {
 public:
  static void* Allocate(size_t size) {
    PageCache& cache = Instance();
    if (cache.in_use_ || size < kMinCachedSize || size > kCachedSize) return std::malloc(size);
    if (cache.block_ == nullptr) cache.block_ = std::malloc(kCachedSize);
    if (cache.block_ == nullptr) return nullptr;
    cache.in_use_ = true;
    return cache.block_;
  }
  static void Deallocate(void* block) {
    PageCache& cache = Instance();
    if (block != nullptr && block == cache.block_) {
      cache.in_use_ = false;
    } else {
      std::free(block);
    }
  }
  ~PageCache() { std::free(block_); }

 private:
  static constexpr size_t kMinCachedSize = 16 * 1024;
  static constexpr size_t kCachedSize = 40 * 1024;

  static PageCache& Instance() {
    thread_local PageCache cache;
    return cache;
  }

  void* block_ = nullptr;
  bool in_use_ = false;
};

void InstallPageCache() {
  static const bool installed = [] {
    pugi::set_memory_management_functions(PageCache::Allocate, PageCache::Deallocate);
    return true;
  }();
  (void)installed;
}

// Logs why a document was refused: the reason and where, never the document's text.
bool Refuse(const char* description, ptrdiff_t offset) {
  __SysMessage(kLogDebug, "tellbus", "addFromXml: malformed document: %s at offset %lld",
               description, static_cast<long long>(offset));
  return false;
}

// Reads `xml` into `parsed`, with the text spans of its entries when `spans` is not null.
bool ReadXml(std::string_view xml, std::vector<Entry>& parsed, std::vector<XmlTextSpan>* spans) {
  pugi::xml_document document;
  // pugixml parses in place; a per-thread copy of the text whose capacity is reused spares an
  // allocation per document (one large enough to make the allocator tidy up its small blocks).
  // The copy is wiped once read, since documents carry the passwords that clients type.
  InstallPageCache();
  thread_local std::string scratch;
  scratch.assign(xml);
  struct WipeScratch {
    ~WipeScratch() { OPENSSL_cleanse(scratch.data(), scratch.size()); }
  } wipe_scratch;
  pugi::xml_parse_result result =
      document.load_buffer_inplace(scratch.data(), scratch.size(), kParseOptions);
  if (!result) return Refuse(result.description(), result.offset);

  pugi::xml_node root = document.document_element();
  if (!root) return Refuse("no root element", static_cast<ptrdiff_t>(xml.size()));

  TextSpanRecorder recorder(xml, scratch.data(), spans);
  // pugixml keeps its own copy of the text; node names point into it at known offsets.
  XmlBagReader reader(root.name() - root.offset_debug(), spans != nullptr ? &recorder : nullptr);
  if (!reader.ReadDocument(document, parsed)) return Refuse(reader.fault(), reader.fault_offset());
  if (!recorder.complete()) {
    __SysMessage(kLogDebug, "tellbus", "addFromXml: no text spans for a re-encoded document");
    return false;
  }
  return true;
}

// Adds the entries read from `xml` to `bag`: all of them or, when the document is refused, none.
bool AddFromXml(PropertyBag& bag, std::string_view xml, bool replace,
                std::vector<XmlTextSpan>* spans) {
  std::vector<Entry> parsed;
  std::vector<XmlTextSpan> found_spans;
  if (!ReadXml(xml, parsed, spans != nullptr ? &found_spans : nullptr)) return false;
  if (replace) bag.clear();
  std::vector<Entry>& entries = BagAccess::Entries(bag);
  if (entries.empty()) {
    entries = std::move(parsed);
  } else {
    entries.insert(entries.end(), std::make_move_iterator(parsed.begin()),
                   std::make_move_iterator(parsed.end()));
  }
  if (spans != nullptr) *spans = std::move(found_spans);
  return true;
}

}  // namespace

bool PropertyBag::addFromXml(std::string_view xml, bool replace) {
  return AddFromXml(*this, xml, replace, nullptr);
}

bool PropertyBag::addFromXmlWithSpans(std::string_view xml, std::vector<XmlTextSpan>* spans,
                                      bool replace) {
  return AddFromXml(*this, xml, replace, spans);
}

}  // namespace CORE
