/*
 * Reads and writes registry export text (.reg files). ParseRegFile first brings the text to UTF-8
 * with ToUtf8, then Parser splits it into lines, checks the header and turns sections and value
 * lines, in file order, into RegChange entries: create or delete a key, set or delete a value.
 * ImportRegFile parses the whole file before it calls store.Apply, so a file that fails to parse
 * never reaches the store. ExportRegFile walks the store depth first with Writer, starting from
 * the four roots or from one key resolved to its stored spelling. The internal UTF-8 and UTF-16LE
 * converters serve both directions.
 */
#include "platform/reg_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/error.h"
#include "registry_internal.h"
#include "utf16.h"

namespace platform {

namespace internal {

namespace {

// Appends one UTF-16 code unit, low byte first; callers pass values below 0x10000.
void AppendUnit(uint32_t unit, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(unit & 0xff));
  out->push_back(static_cast<uint8_t>(unit >> 8));
}

// The code point at text[*i] (advancing *i), or U+FFFD for a malformed sequence.
uint32_t NextCodePoint(std::string_view text, size_t* i) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  // Advances past the lead byte at once, so a malformed sequence consumes only its lead, and
  // decoding resumes at the very next byte.
  uint8_t lead = byte((*i)++);
  if (lead < 0x80) return lead;
  // The number of continuation bytes the lead byte announces; bytes below C2 (stray continuation
  // bytes and the overlong leads C0 and C1) get -1.
  int extra = lead >= 0xf0 && lead < 0xf5 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc2 ? 1 : -1;
  if (extra < 0 || *i + extra > text.size()) return 0xfffd;
  // 0x3f >> extra keeps the 5, 4 or 3 payload bits of the lead. Example: E2 82 AC gives 2, then (2
  // << 6) | 2 = 0x82, then (0x82 << 6) | 0x2c = 0x20ac.
  uint32_t cp = lead & (0x3f >> extra);
  for (int k = 0; k < extra; ++k) {
    uint8_t next = byte(*i + k);
    // The offending byte is not consumed, so the next call reads it as a lead byte.
    if ((next & 0xc0) != 0x80) return 0xfffd;
    cp = (cp << 6) | (next & 0x3f);
  }
  static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // Rejects overlong forms (such as E0 80 80 for 0), values past U+10FFFF and UTF-16 surrogates;
  // only then is *i moved past the continuation bytes.
  if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp < 0xe000)) return 0xfffd;
  *i += extra;
  return cp;
}

// Encodes a code point of at most 0x10ffff in the shortest UTF-8 form.
void AppendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xc0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xe0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    *out += static_cast<char>(0xf0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    *out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

}  // namespace

// Never fails: malformed UTF-8 becomes U+FFFD. Code points above FFFF become a surrogate pair.
// Example: U+1F600 less 0x10000 is 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 & 0x3ff =
// 0x200 gives DE00.
void AppendUtf16Le(std::string_view text, std::vector<uint8_t>* out) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = NextCodePoint(text, &i);
    if (cp >= 0x10000) {
      AppendUnit(0xd800 + ((cp - 0x10000) >> 10), out);
      AppendUnit(0xdc00 + ((cp - 0x10000) & 0x3ff), out);
    } else {
      AppendUnit(cp, out);
    }
  }
}

// Fails on an odd byte count or an unpaired surrogate. The output is cleared first, so after a
// failure it may hold part of the text. NUL units pass through as NUL bytes. Example: D83D DE00
// gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
bool Utf16LeToUtf8(const uint8_t* data, size_t size, std::string* out) {
  if (size % 2) return false;
  out->clear();
  auto unit = [&](size_t k) { return static_cast<uint32_t>(data[2 * k] | data[2 * k + 1] << 8); };
  size_t count = size / 2;
  for (size_t k = 0; k < count; ++k) {
    uint32_t cp = unit(k);
    if (cp >= 0xdc00 && cp < 0xe000) return false;
    if (cp >= 0xd800 && cp < 0xdc00) {
      if (k + 1 >= count || unit(k + 1) < 0xdc00 || unit(k + 1) >= 0xe000) return false;
      cp = 0x10000 + ((cp - 0xd800) << 10) + (unit(++k) - 0xdc00);
    }
    AppendUtf8(cp, out);
  }
  return true;
}

}  // namespace internal

namespace {

// Matched exactly and with case after trimming; the first header makes hex(1), hex(2) and hex(7)
// data UTF-16LE, REGEDIT4 makes it single bytes.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::string_view kWhitespace = " \t";

// Trims only spaces and tabs; a blank string gives an empty view.
std::string_view TrimLeft(std::string_view s) {
  size_t start = s.find_first_not_of(kWhitespace);
  return start == std::string_view::npos ? std::string_view() : s.substr(start);
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Only `s` is folded, so `prefix` must already be lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && internal::Fold(s.substr(0, prefix.size())) == prefix;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = internal::FoldChar(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Parses a number of 1..max_digits hex digits making up all of `s`.
bool ParseHexNumber(std::string_view s, size_t max_digits, uint64_t* out) {
  if (s.empty() || s.size() > max_digits) return false;
  *out = 0;
  for (char c : s) {
    int digit = HexDigit(c);
    if (digit < 0) return false;
    *out = *out << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

// bytes[0] is the least significant byte: {78, 56, 34, 12} gives 0x12345678. Callers pass 4 or 8
// bytes.
uint64_t LittleEndian(const std::vector<uint8_t>& bytes) {
  uint64_t n = 0;
  for (size_t i = bytes.size(); i-- > 0;) n = n << 8 | bytes[i];
  return n;
}

// Reads .reg text line by line into changes; the first failure stops it with `error_`.
class Parser {
 public:
  // Both arguments are borrowed: file_name and the changes vector must outlive the parser.
  Parser(std::string_view file_name, std::vector<RegChange>* changes)
      : file_name_(file_name), changes_(changes) {}

  // lines_ are views into `text`, so the text must stay alive while the parser is used. index_ is
  // a member because JoinContinuations advances it to consume continued lines, and the loop then
  // resumes after them. A second Run would append to the first call's lines.
  bool Run(std::string_view text) {
    SplitLines(text);
    if (!ParseHeader()) return false;
    for (index_ = 1; index_ < lines_.size(); ++index_) {
      if (!ParseLine(Trim(lines_[index_]))) return false;
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  // Always yields at least one line, even for empty text, which lets ParseHeader read lines_[0]. A
  // CR before LF is dropped; a final newline leaves an empty last line that ParseLine skips.
  void SplitLines(std::string_view text) {
    while (true) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines_.push_back(line);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  // Returns false so callers can write `return Fail(...)`; the message names the file and
  // line_number_, e.g. "a.reg:3: ...".
  bool Fail(const std::string& reason) {
    error_ = std::string(file_name_) + ":" + std::to_string(line_number_) + ": " + reason;
    return false;
  }

  bool ParseHeader() {
    line_number_ = 1;
    std::string_view header = Trim(lines_[0]);
    if (header == kHeader) return true;
    if (header == kHeader4) {
      wide_ = false;
      return true;
    }
    return Fail("not a .reg file: the first line must be \"" + std::string(kHeader) + "\" or \"" +
                std::string(kHeader4) + "\"");
  }

  // A comment is a line whose first non-blank character is ';'; nothing after data on a line is
  // treated as a comment.
  bool ParseLine(std::string_view line) {
    line_number_ = index_ + 1;
    if (line.empty() || line[0] == ';') return true;
    if (line[0] == '[') return ParseSection(line);
    if (line[0] == '"' || line[0] == '@') return ParseValue(line);
    return Fail("unexpected text \"" + std::string(line) + "\"");
  }

  // "[-PATH]" starts a deletion section. Every section emits a change, so a plain section also
  // creates its key. A path that canonicalizes without a backslash is a root, which only may not
  // be deleted.
  bool ParseSection(std::string_view line) {
    if (line.size() < 2 || line.back() != ']') return Fail("unterminated section: missing \"]\"");
    std::string_view path = line.substr(1, line.size() - 2);
    deleting_ = !path.empty() && path[0] == '-';
    if (deleting_) path.remove_prefix(1);
    if (!CanonicalKeyPath(path, &key_)) return Fail("bad key path \"" + std::string(path) + "\"");
    if (deleting_ && key_.find('\\') == std::string::npos) return Fail("cannot delete a root key");
    auto kind = deleting_ ? RegChange::Kind::kDeleteKey : RegChange::Kind::kCreateKey;
    changes_->push_back(RegChange{kind, key_, {}});
    return true;
  }

  // Reads a quoted string starting at line[*pos] (the opening quote); \\ and \" are escapes.
  bool ParseQuoted(std::string_view line, size_t* pos, std::string* out) {
    out->clear();
    for (size_t i = *pos + 1; i < line.size(); ++i) {
      char c = line[i];
      if (c == '"') {
        *pos = i + 1;
        return true;
      }
      if (c == '\\') {
        if (++i == line.size() || (line[i] != '\\' && line[i] != '"')) {
          return Fail("bad escape in a quoted string (only \\\\ and \\\" are allowed)");
        }
        c = line[i];
      }
      *out += c;
    }
    return Fail("unterminated quoted string");
  }

  bool ParseValue(std::string_view line) {
    if (key_.empty()) return Fail("value outside a section");
    if (deleting_) return Fail("value in a key deletion section");
    RegValue value;
    size_t pos = 1;
    // '@' names the default value (empty name) with data after position 1; for a quoted name the
    // comma expression resets pos to 0 before ParseQuoted moves it past the name.
    if (line[0] == '"' && !(pos = 0, ParseQuoted(line, &pos, &value.name))) return false;
    std::string_view rest = TrimLeft(line.substr(pos));
    if (rest.empty() || rest[0] != '=') return Fail("expected \"=\" after the value name");
    rest = TrimLeft(rest.substr(1));
    // "=-" deletes the value instead of setting it.
    if (rest == "-") {
      changes_->push_back(RegChange{RegChange::Kind::kDeleteValue, key_, std::move(value)});
      return true;
    }
    if (!ParseData(rest, &value)) return false;
    changes_->push_back(RegChange{RegChange::Kind::kSetValue, key_, std::move(value)});
    return true;
  }

  bool ParseData(std::string_view data, RegValue* value) {
    if (!data.empty() && data[0] == '"') {
      size_t pos = 0;
      if (!ParseQuoted(data, &pos, &value->text)) return false;
      if (!Trim(data.substr(pos)).empty()) return Fail("text after the closing quote");
      value->type = RegType::kSz;
      return true;
    }
    // The prefix match ignores case, so "DWORD:ff" is read too; 6 is the length of "dword:".
    if (StartsWithNoCase(data, "dword:")) {
      if (!ParseHexNumber(data.substr(6), 8, &value->number)) {
        return Fail("bad dword \"" + std::string(data.substr(6)) + "\" (1 to 8 hex digits)");
      }
      value->type = RegType::kDword;
      return true;
    }
    // Anything starting with "hex" goes to ParseHex, which rejects e.g. "hexa:" for missing ":".
    if (StartsWithNoCase(data, "hex")) return ParseHex(data.substr(3), value);
    return Fail("unknown value type in \"" + std::string(data) + "\"");
  }

  // `data` follows "hex": either ":" or "(N):", then the byte list.
  bool ParseHex(std::string_view data, RegValue* value) {
    // Plain "hex:" means binary, type 3; "hex(N):" reads N as up to 8 hex digits, so "hex():"
    // fails.
    uint64_t type = static_cast<uint64_t>(RegType::kBinary);
    if (!data.empty() && data[0] == '(') {
      size_t close = data.find(')');
      if (close == std::string_view::npos || !ParseHexNumber(data.substr(1, close - 1), 8, &type)) {
        return Fail("bad hex type \"hex" + std::string(data.substr(0, close + 1)) + "\"");
      }
      data.remove_prefix(close + 1);
    }
    if (data.empty() || data[0] != ':') return Fail("expected \":\" after \"hex\"");
    std::string list;
    if (!JoinContinuations(data.substr(1), &list)) return false;
    std::vector<uint8_t> bytes;
    if (!ParseBytes(list, &bytes)) return false;
    return MakeValue(type, std::move(bytes), value);
  }

  // Appends the lines that a trailing backslash continues.
  bool JoinContinuations(std::string_view first, std::string* list) {
    std::string_view part = Trim(first);
    while (!part.empty() && part.back() == '\\') {
      list->append(part.substr(0, part.size() - 1));
      if (index_ + 1 >= lines_.size()) return Fail("continuation at the end of the file");
      part = Trim(lines_[++index_]);
      line_number_ = index_ + 1;
      if (part.empty()) return Fail("a continued hex list goes on with an empty line");
    }
    list->append(part);
    return true;
  }

  bool ParseBytes(std::string_view list, std::vector<uint8_t>* bytes) {
    // An empty list is zero bytes; otherwise each comma-separated item must be exactly two hex
    // digits, so a trailing comma fails on its empty item.
    if (Trim(list).empty()) return true;
    while (true) {
      size_t comma = list.find(',');
      std::string_view item = Trim(list.substr(0, comma));
      uint64_t byte = 0;
      if (item.size() != 2 || !ParseHexNumber(item, 2, &byte)) {
        return Fail("bad hex byte \"" + std::string(item) + "\" (two hex digits each)");
      }
      bytes->push_back(static_cast<uint8_t>(byte));
      if (comma == std::string_view::npos) return true;
      list.remove_prefix(comma + 1);
    }
  }

  // Types follow the registry's numbers: 1 string, 2 expandable string, 3 binary, 4 dword, 0xb
  // qword, 7 multi-string. Any other is rejected, e.g. "hex(0):" gives "unsupported value type
  // hex(0)".
  bool MakeValue(uint64_t type, std::vector<uint8_t> bytes, RegValue* value) {
    switch (type) {
      case 1:
      case 2:
        value->type = type == 1 ? RegType::kSz : RegType::kExpandSz;
        return DecodeString(bytes, /*strip_terminator=*/true, &value->text);
      case 3:
        value->type = RegType::kBinary;
        value->bytes = std::move(bytes);
        return true;
      case 4:
      case 0xb:
        if (bytes.size() != (type == 4 ? 4u : 8u)) {
          return Fail(std::string(type == 4 ? "hex(4) needs 4 bytes" : "hex(b) needs 8 bytes"));
        }
        value->type = type == 4 ? RegType::kDword : RegType::kQword;
        value->number = LittleEndian(bytes);
        return true;
      case 7:
        value->type = RegType::kMultiSz;
        return DecodeMultiString(bytes, &value->strings);
    }
    std::ostringstream name;
    name << std::hex << type;
    return Fail("unsupported value type hex(" + name.str() + ")");
  }

  size_t UnitSize() const { return wide_ ? 2 : 1; }

  // Decodes characters (UTF-16LE, or bytes in a REGEDIT4 file), less one final NUL.
  bool DecodeString(const std::vector<uint8_t>& bytes, bool strip_terminator, std::string* out) {
    size_t size = bytes.size();
    if (size % UnitSize()) return Fail("odd number of bytes in UTF-16 text");
    if (strip_terminator && size >= UnitSize() && IsNulAt(bytes, size - UnitSize())) {
      size -= UnitSize();
    }
    if (!wide_) {
      out->assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
      return true;
    }
    return internal::Utf16LeToUtf8(bytes.data(), size, out) || Fail("bad UTF-16 text");
  }

  // Reads bytes[at + 1] in wide mode; callers keep the size a multiple of the unit.
  bool IsNulAt(const std::vector<uint8_t>& bytes, size_t at) const {
    return bytes[at] == 0 && (!wide_ || bytes[at + 1] == 0);
  }

  // Elements each end with a NUL; one more NUL ends the list (a missing one is tolerated).
  bool DecodeMultiString(std::vector<uint8_t> bytes, std::vector<std::string>* strings) {
    size_t unit = UnitSize();
    if (bytes.size() % unit) return Fail("odd number of bytes in UTF-16 text");
    if (!bytes.empty() && !IsNulAt(bytes, bytes.size() - unit)) bytes.resize(bytes.size() + unit);
    if (!bytes.empty()) bytes.resize(bytes.size() - unit);  // the list's own terminator
    size_t start = 0;
    for (size_t at = 0; at < bytes.size(); at += unit) {
      bool last = at + unit == bytes.size();
      if (!IsNulAt(bytes, at) && !last) continue;
      size_t end = IsNulAt(bytes, at) ? at : bytes.size();
      std::vector<uint8_t> element(bytes.begin() + static_cast<std::ptrdiff_t>(start),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(end));
      if (!DecodeString(element, /*strip_terminator=*/false, &strings->emplace_back())) {
        return false;
      }
      start = at + unit;
    }
    return true;
  }

  std::string_view file_name_;
  std::vector<RegChange>* changes_;
  std::vector<std::string_view> lines_;
  size_t index_ = 0;        // the line being read, from 0
  size_t line_number_ = 1;  // the line errors name, from 1
  bool wide_ = true;        // hex(1), hex(2), hex(7) data is UTF-16LE (not in REGEDIT4)
  std::string key_;         // the current section's key; empty before the first
  bool deleting_ = false;   // the current section is "[-KEY]"
  std::string error_;
};

// The text as UTF-8: a UTF-8 byte-order mark is dropped, a UTF-16LE file (as the registry
// editor writes it) is converted.
bool ToUtf8(std::string_view text, std::string* utf8) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    utf8->assign(text.substr(3));
    return true;
  }
  if (text.substr(0, 2) == "\xFF\xFE") {
    return internal::Utf16LeToUtf8(reinterpret_cast<const uint8_t*>(text.data()) + 2,
                                   text.size() - 2, utf8);
  }
  utf8->assign(text);
  return true;
}

// Writes .reg text the way the registry editor does: hex lists wrapped before 80 columns with a
// trailing backslash, strings as UTF-16LE with their terminating NUL.
class Writer {
 public:
  // The store is used through a reference and text is appended to `*text`; neither is owned.
  explicit Writer(RegistryStore& store, std::string* text) : store_(store), text_(text) {}

  // Writes `key` (a canonical path with the stored spelling) and its subtree. A root key gets
  // a section only when it holds values.
  uint32_t WriteKey(const std::string& key) {
    std::vector<RegValue> values;
    if (uint32_t error = store_.ListValues(key, &values)) return error;
    bool root = key.find('\\') == std::string::npos;
    if (!root || !values.empty()) {
      if (!Writable(key)) return kErrorInvalidData;
      *text_ += "[" + key + "]\n";
      for (const RegValue& value : values) {
        if (uint32_t error = WriteValue(value)) return error;
      }
      *text_ += "\n";
    }
    std::vector<std::string> subkeys;
    if (uint32_t error = store_.ListSubkeys(key, &subkeys)) return error;
    for (const std::string& name : subkeys) {
      if (uint32_t error = WriteKey(key + "\\" + name)) return error;
    }
    return kErrorSuccess;
  }

 private:
  // A line break inside a name cannot be written in a .reg file.
  static bool Writable(std::string_view name) {
    return name.find_first_of("\r\n") == std::string_view::npos;
  }

  // Escapes exactly the two characters ParseQuoted accepts as escapes.
  static std::string Quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  // Adds the terminating NUL pair that DecodeString strips again on import.
  static std::vector<uint8_t> Utf16(std::string_view s) {
    std::vector<uint8_t> out;
    internal::AppendUtf16Le(s, &out);
    out.insert(out.end(), {0, 0});
    return out;
  }

  // The inverse of LittleEndian: 0x12345678 with count 4 gives 78 56 34 12.
  static std::vector<uint8_t> LittleEndianBytes(uint64_t n, int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i, n >>= 8) out.push_back(static_cast<uint8_t>(n & 0xff));
    return out;
  }

  // A string with CR, LF or NUL cannot be a quoted line and goes out as hex(1); an expandable
  // string always goes out as hex(2), the only form ParseData accepts for it. A dword is 8 digits,
  // so 255 gives dword:000000ff. A multi-string is each element with its NUL, then one more NUL
  // pair; an empty list gives just 00,00, which imports as no elements.
  uint32_t WriteValue(const RegValue& value) {
    if (!Writable(value.name)) return kErrorInvalidData;
    std::string line = value.name.empty() ? "@=" : Quoted(value.name) + "=";
    switch (value.type) {
      case RegType::kSz:
        if (value.text.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) {
          line += Quoted(value.text);
        } else {
          AppendHex(&line, "hex(1):", Utf16(value.text));
        }
        break;
      case RegType::kExpandSz:
        AppendHex(&line, "hex(2):", Utf16(value.text));
        break;
      case RegType::kDword: {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<uint32_t>(value.number));
        line += "dword:";
        line += digits;
        break;
      }
      case RegType::kQword:
        AppendHex(&line, "hex(b):", LittleEndianBytes(value.number, 8));
        break;
      case RegType::kMultiSz: {
        std::vector<uint8_t> bytes;
        for (const std::string& s : value.strings) {
          std::vector<uint8_t> element = Utf16(s);
          bytes.insert(bytes.end(), element.begin(), element.end());
        }
        bytes.insert(bytes.end(), {0, 0});
        AppendHex(&line, "hex(7):", bytes);
        break;
      }
      case RegType::kBinary:
        AppendHex(&line, "hex:", value.bytes);
        break;
    }
    *text_ += line + "\n";
    return kErrorSuccess;
  }

  // Wraps before a byte once column + 3 would pass 79, leaving room for the backslash;
  // continuation lines start with two spaces. Example: after `"x"=hex:` (8 columns) 23 bytes fit,
  // bringing the column to 77, and the 24th starts a new line.
  static void AppendHex(std::string* line, std::string_view prefix,
                        const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    static constexpr size_t kWidth = 79;  // with the trailing backslash, at most 80 columns
    *line += prefix;
    size_t column = line->size();
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (column + 3 > kWidth) {
        *line += "\\\n  ";
        column = 2;
      }
      *line += kDigits[bytes[i] >> 4];
      *line += kDigits[bytes[i] & 15];
      if (i + 1 < bytes.size()) *line += ',';
      column += 3;
    }
  }

  RegistryStore& store_;
  std::string* text_;
};

// The canonical path of an existing `key` with each component spelled as stored.
uint32_t StoredSpelling(RegistryStore& store, std::string_view key, std::string* path) {
  std::string canonical;
  if (!CanonicalKeyPath(key, &canonical)) return kErrorInvalidParameter;
  std::vector<std::string_view> parts = internal::SplitKeyPath(canonical);
  *path = std::string(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    std::vector<std::string> names;
    if (uint32_t error = store.ListSubkeys(*path, &names)) return error;
    std::string wanted = internal::Fold(parts[i]);
    auto it = std::find_if(names.begin(), names.end(),
                           [&](const std::string& n) { return internal::Fold(n) == wanted; });
    if (it == names.end()) return kErrorFileNotFound;
    *path += "\\" + *it;
  }
  return kErrorSuccess;
}

// Exported in this order when no key is given; WriteKey writes a root's section only when that
// root holds values.
constexpr const char* kRootsInExportOrder[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                               "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

}  // namespace

// `*changes` is replaced only when the whole text parses; on failure it keeps its old contents and
// `*error` says why.
bool ParseRegFile(std::string_view text, std::string_view file_name,
                  std::vector<RegChange>* changes, std::string* error) {
  std::string utf8;
  if (!ToUtf8(text, &utf8)) {
    *error = std::string(file_name) + ":1: bad UTF-16 text";
    return false;
  }
  std::vector<RegChange> parsed;
  Parser parser(file_name, &parsed);
  if (!parser.Run(utf8)) {
    *error = parser.error();
    return false;
  }
  *changes = std::move(parsed);
  return true;
}

uint32_t ImportRegFile(RegistryStore& store, const std::string& path, std::string* error) {
  // Opened in binary mode so that a byte-order mark, UTF-16 and CRs reach ToUtf8 and SplitLines
  // unchanged.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    int code = errno;
    *error = path + ": cannot open: " + std::strerror(code);
    // ENOENT maps to file-not-found; any other open failure is reported as access denied.
    return code == ENOENT ? kErrorFileNotFound : kErrorAccessDenied;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<RegChange> changes;
  if (!ParseRegFile(text.str(), path, &changes, error)) return kErrorInvalidData;
  // The store's own error code is passed back unchanged.
  if (uint32_t code = store.Apply(changes)) {
    *error = path + ": the registry refused the changes (error " + std::to_string(code) + ")";
    return code;
  }
  return kErrorSuccess;
}

// The output starts with the header and a blank line; `*text` is set only when the whole export
// succeeds.
uint32_t ExportRegFile(RegistryStore& store, std::string_view key, std::string* text) {
  std::string out = std::string(kHeader) + "\n\n";
  Writer writer(store, &out);
  if (key.empty()) {
    for (const char* root : kRootsInExportOrder) {
      if (uint32_t error = writer.WriteKey(root)) return error;
    }
  } else {
    std::string path;
    if (uint32_t error = StoredSpelling(store, key, &path)) return error;
    if (uint32_t error = writer.WriteKey(path)) return error;
  }
  *text = std::move(out);
  return kErrorSuccess;
}

}  // namespace platform
