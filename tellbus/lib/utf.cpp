/*
 * Converts between UTF-8 and UTF-16 without ever failing: each invalid sequence becomes U+FFFD.
 * Utf8ToUtf16 decodes one code point at a time with DecodeOne and splits values above U+FFFF into
 * surrogate pairs; Utf16ToUtf8 joins valid pairs and encodes each code point with AppendUtf8.
 */
#include "utf.h"

#include <cstdint>

namespace CORE {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one code point at text[*pos] and advances *pos past it (or past one bad byte).
char32_t DecodeOne(std::string_view text, size_t* pos) {
  unsigned char lead = static_cast<unsigned char>(text[*pos]);
  size_t length;
  char32_t code;
  char32_t minimum;
  if (lead < 0x80) {
    ++*pos;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    ++*pos;
    return kReplacement;
  }
  size_t i = 1;
  // Stops at the end of text or at the first byte that is no continuation, which is then decoded
  // afresh: E2 41 gives U+FFFD, then 'A'.
  for (; i < length && *pos + i < text.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(text[*pos + i]);
    if (!IsContinuation(byte)) break;
    code = (code << 6) | (byte & 0x3F);
  }
  *pos += i;
  bool complete = i == length;
  bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80, and becomes U+FFFD.
  if (!complete || code < minimum || surrogate || code > 0x10FFFF) return kReplacement;
  return code;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  // One byte of UTF-8 never yields more than one UTF-16 unit, so this capacity always suffices.
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t code = DecodeOne(text, &pos);
    if (code < 0x10000) {
      out += static_cast<char16_t>(code);
    } else {
      code -= 0x10000;
      // For U+1F600 the value 0xF600 gives high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 =
      // 0xDE00.
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      // A low surrogate alone, or a high one not followed by a low, becomes U+FFFD.
      AppendUtf8(out, high || low ? kReplacement : unit);
    }
  }
  return out;
}

}  // namespace CORE
