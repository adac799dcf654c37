/*
 * Gives corestring its printf-style formatting, XML escaping, UTF-16 conversion, base64, number
 * and boolean parsing, GUID text, wiping and registry access. printf and appendf share
 * AppendFormatted, which measures the text first and then writes it. base64 work goes through
 * OpenSSL's block encoder and decoder, after a local check of the text's shape. Registry paths are
 * split at their last backslash into a key and a value name. readRegistryPolicyOverride tries the
 * Policies mirror of a path first and then falls back to readRegistry on the path itself.
 */
#include "tellbus/corestring.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/error.h"
#include "platform/registry.h"
#include "utf.h"

namespace CORE {
namespace {

// Makes two passes: vsnprintf with a null buffer returns the length, and the second call writes
// into the string's new tail. The va_copy is needed because the first pass consumes the list.
// Example: "%d" with 42 gives length 2, so the string grows by 3 to hold the terminator and then
// shrinks back by 1.
void AppendFormatted(std::string& out, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format error (negative length) or an empty result leaves `out` unchanged.
  if (length <= 0) return;
  size_t start = out.size();
  out.resize(start + static_cast<size_t>(length) + 1);
  std::vsnprintf(out.data() + start, static_cast<size_t>(length) + 1, format, args);
  out.resize(start + static_cast<size_t>(length));
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folding is ASCII only: 'A' to 'Z' become lower case by adding 32, and every other byte,
    // UTF-8 included, must match exactly.
    char x = a[i] >= 'A' && a[i] <= 'Z' ? a[i] + 32 : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? b[i] + 32 : b[i];
    if (x != y) return false;
  }
  return true;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Standard alphabet, length a multiple of four, at most two '=' and only at the end.
bool IsValidBase64(std::string_view text) {
  // The empty string passes this check and the ones below, so it counts as valid.
  if (text.size() % 4 != 0) return false;
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!IsBase64Char(text[i])) return false;
  }
  return true;
}

// On a failed split or a failed read it returns false and leaves `*text` untouched.
bool ReadValueText(std::string_view path, std::string* text) {
  std::string key;
  std::string name;
  if (!SplitRegistryPath(path, &key, &name)) return false;
  platform::RegValue value;
  if (platform::Registry().GetValue(key, name, &value) != platform::kErrorSuccess) return false;
  *text = value.AsText();
  return true;
}

// "HKLM\Software\X\v" -> "HKLM\Software\Policies\X\v"; empty when there is no Software segment.
std::string PolicyPath(std::string_view path) {
  // Walks the path one segment at a time; the last segment, the value name, is never tested
  // because no backslash follows it. Example: for "HKLM\Software\X\v", "HKLM" does not match, then
  // "Software" matches without regard to case, and the result is "HKLM\Software\" + "Policies\" +
  // "X\v".
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) break;
    if (EqualsIgnoreCase(path.substr(start, end - start), "Software")) {
      std::string policy(path.substr(0, end + 1));
      policy += "Policies\\";
      policy += path.substr(end + 1);
      return policy;
    }
    start = end + 1;
  }
  return {};
}

}  // namespace

corestring& corestring::printf(const char* format, ...) {
  // Clearing first is what makes printf replace the contents, where appendf adds to them.
  clear();
  va_list args;
  va_start(args, format);
  AppendFormatted(*this, format, args);
  va_end(args);
  return *this;
}

corestring& corestring::appendf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  AppendFormatted(*this, format, args);
  va_end(args);
  return *this;
}

corestring corestring::xmlPrepare() const {
  corestring out;
  // Reserves an eighth extra for escapes; more than that simply grows the string.
  out.reserve(size() + size() / 8);
  for (char c : *this) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::u16string corestring::_wstr() const { return Utf8ToUtf16(*this); }

corestring corestring::fromUtf16(std::u16string_view text) { return Utf16ToUtf8(text); }

corestring corestring::base64Encode() const {
  return base64Encode(std::vector<uint8_t>(begin(), end()));
}

corestring corestring::base64Encode(const std::vector<uint8_t>& bytes) {
  // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock writes.
  // For 5 bytes that is 8 + 1 = 9, and the resize then cuts the string to the 8 characters
  // returned.
  corestring out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                               static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(length));
  return out;
}

std::vector<uint8_t> corestring::base64Decode() const {
  // Malformed text gives an empty vector, just as the empty string does.
  if (empty() || !IsValidBase64(*this)) return {};
  std::vector<uint8_t> out(size() / 4 * 3);
  int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(data()),
                               static_cast<int>(size()));
  if (length < 0) return {};
  // EVP_DecodeBlock returns a multiple of three and counts padding as zero bytes, so those are cut
  // off here. Example: "QQ==" decodes to 3 bytes with 2 padding characters, leaving 1 byte.
  size_t padding = (back() == '=') + (size() >= 2 && (*this)[size() - 2] == '=');
  out.resize(static_cast<size_t>(length) - padding);
  return out;
}

int corestring::toInt(int fallback) const {
  // The int64 minimum is the fallback because toInt64 returns it on failure, and it lies outside
  // int's range, so both failure and overflow end in `fallback`.
  int64_t value = toInt64(std::numeric_limits<int64_t>::min());
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    return fallback;
  }
  return static_cast<int>(value);
}

int64_t corestring::toInt64(int64_t fallback) const {
  // Blanks are trimmed, but isNum still accepts only an optional '-' followed by digits, so "+5",
  // "5.0" and "" all give `fallback`.
  std::string text(Trimmed(*this));
  if (!corestring(text).isNum()) return fallback;
  errno = 0;
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // Out-of-range text, such as twenty digits, gives `fallback` instead of the clamped value
  // strtoll would return.
  if (errno == ERANGE) return fallback;
  return value;
}

bool corestring::toBool() const {
  std::string_view text = Trimmed(*this);
  // Only "1" or "true" in any case counts as true; "yes", "on" and everything else give false.
  return text == "1" || EqualsIgnoreCase(text, "true");
}

bool corestring::isNum() const {
  std::string_view text(*this);
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

corestring corestring::newGuid() {
  unsigned char bytes[16];
  // If the random generator fails, the result is an empty string.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  corestring text;
  for (int i = 0; i < 16; ++i) {
    // A dash goes before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 layout in upper-case
    // hex.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text.appendf("%02X", bytes[i]);
  }
  return text;
}

corestring corestring::formatError(uint32_t code) { return platform::FormatError(code); }

void corestring::clearAndWipe() {
  // Take the whole capacity in, so bytes left behind by earlier, longer contents are wiped too.
  resize(capacity());
  // OPENSSL_cleanse is used so that the zeroing cannot be optimized away like a plain memset.
  OPENSSL_cleanse(data(), size());
  clear();
}

corestring& corestring::readRegistry(std::string_view path, std::string_view fallback) {
  std::string text;
  // The fallback is used whenever the read fails, including when the value is missing or the path
  // has no backslash.
  assign(ReadValueText(path, &text) ? std::string_view(text) : fallback);
  return *this;
}

corestring& corestring::readRegistryPolicyOverride(std::string_view path,
                                                   std::string_view fallback) {
  std::string policy = PolicyPath(path);
  std::string text;
  // The plain path is used when there is no Software segment or when the policy value cannot be
  // read.
  if (!policy.empty() && ReadValueText(policy, &text)) {
    assign(text);
    return *this;
  }
  return readRegistry(path, fallback);
}

bool corestring::writeRegistry(std::string_view path) const {
  std::string key;
  std::string name;
  if (!SplitRegistryPath(path, &key, &name)) return false;
  // The value is written as a string value, under the name split off the path.
  return platform::Registry().SetValue(key, name, platform::RegValue::Sz(name, *this)) ==
         platform::kErrorSuccess;
}

bool SplitRegistryPath(std::string_view path, std::string* key, std::string* value_name) {
  size_t last = path.rfind('\\');
  // A path with no backslash, or one that starts with one (an empty key), is rejected. Example:
  // "HKCU\A\b" gives the key "HKCU\A" and the value name "b".
  if (last == std::string_view::npos || last == 0) return false;
  *key = std::string(path.substr(0, last));
  *value_name = std::string(path.substr(last + 1));
  return true;
}

}  // namespace CORE
