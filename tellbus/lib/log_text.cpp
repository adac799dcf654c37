#include "log_text.h"

#include <array>
#include <cstdio>

namespace CORE::internal {
namespace {

// Printable ASCII and tab pass as they are; looked up, as every byte of a record is tested.
constexpr std::array<bool, 256> kPlainAscii = [] {
  std::array<bool, 256> plain{};
  for (int byte = 0x20; byte < 0x7F; ++byte) plain[byte] = true;
  plain['\t'] = true;
  return plain;
}();

bool IsPlainAscii(unsigned char byte) { return kPlainAscii[byte]; }

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that starts at text[pos] (a byte of 0x80 or
// above), with its code point in *code; 0 when the bytes there are not well-formed (stray
// continuation, overlong form, surrogate, above U+10FFFF, cut short).
size_t DecodeSequence(std::string_view text, size_t pos, char32_t* code) {
  const unsigned char lead = static_cast<unsigned char>(text[pos]);
  size_t length;
  char32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, *code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, *code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, *code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[pos + i]);
    if (!IsContinuation(byte)) return 0;
    *code = (*code << 6) | (byte & 0x3F);
  }
  const bool surrogate = *code >= 0xD800 && *code <= 0xDFFF;
  if (*code < minimum || surrogate || *code > 0x10FFFF) return 0;
  return length;
}

// C1 controls and the Unicode line and paragraph separators: well-formed, yet they can move
// the cursor or break the line in a terminal or a viewer.
bool IsUnsafeCodePoint(char32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

void AppendEscape(const char* format, unsigned value, std::string* record) {
  char text[8];
  const int length = std::snprintf(text, sizeof text, format, value);
  record->append(text, static_cast<size_t>(length));
}

// Writes the escape for the unsafe piece at text[pos] and answers how many bytes it covered.
size_t AppendEscaped(std::string_view text, size_t pos, std::string* record) {
  const unsigned char byte = static_cast<unsigned char>(text[pos]);
  if (byte == '\n' || (byte == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n')) {
    record->append("\n\t");
    return byte == '\r' ? 2 : 1;
  }
  if (byte == '\r') {
    record->append("\\r");
    return 1;
  }
  char32_t code = 0;
  const size_t length = byte >= 0x80 ? DecodeSequence(text, pos, &code) : 0;
  if (length == 0) {
    AppendEscape("\\x%02x", byte, record);
    return 1;
  }
  AppendEscape("\\u%04x", static_cast<unsigned>(code), record);
  return length;
}

// The length of the run of bytes from `pos` on that are written as they are.
size_t SafeRunLength(std::string_view text, size_t pos) {
  size_t end = pos;
  while (end < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[end]);
    if (IsPlainAscii(byte)) {
      ++end;
      continue;
    }
    char32_t code = 0;
    const size_t length = byte >= 0x80 ? DecodeSequence(text, end, &code) : 0;
    if (length == 0 || IsUnsafeCodePoint(code)) break;
    end += length;
  }
  return end - pos;
}

std::string_view WithoutTrailingBreaks(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

void AppendRecordText(std::string_view text, std::string* record) {
  text = WithoutTrailingBreaks(text);
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t run = SafeRunLength(text, pos);
    record->append(text.substr(pos, run));
    pos += run;
    if (pos < text.size()) pos += AppendEscaped(text, pos, record);
  }
}

}  // namespace CORE::internal
