#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace CORE {

// The framework's string: UTF-8 text in a std::string. Registry paths are
// "HKLM\" + key + "\" + value name.
class corestring : public std::string {
 public:
  using std::string::string;
  corestring() = default;
  corestring(const std::string& s) : std::string(s) {}
  corestring(std::string&& s) noexcept : std::string(std::move(s)) {}
  corestring(std::string_view s) : std::string(s) {}

  // Replaces the contents with the formatted text and returns *this.
  corestring& printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends the formatted text and returns *this.
  corestring& appendf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // A copy with & < > " ' escaped for XML text and attribute values.
  corestring xmlPrepare() const;

  // UTF-16 form; invalid UTF-8 sequences become U+FFFD.
  std::u16string _wstr() const;
  // UTF-8 form (the string itself).
  const char* _mstr() const { return c_str(); }
  // UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
  static corestring fromUtf16(std::u16string_view text);

  // Base64 (standard alphabet, padded) of this string's bytes, or of `bytes`.
  corestring base64Encode() const;
  static corestring base64Encode(const std::vector<uint8_t>& bytes);
  // Decodes this string as Base64; text that is not valid Base64 gives an empty result.
  std::vector<uint8_t> base64Decode() const;

  // Decimal value of the text (leading and trailing blanks allowed); `fallback` when it is not a
  // number or does not fit in an int.
  int toInt(int fallback = 0) const;
  int64_t toInt64(int64_t fallback = 0) const;
  // "true" or "1", without regard to case and surrounding blanks; anything else is false.
  bool toBool() const;
  // True when the text is an optional '-' followed by one or more decimal digits.
  bool isNum() const;

  // A new GUID from a cryptographic source: 36 characters, upper-case hex with dashes.
  static corestring newGuid();
  // The English text of a Windows error number.
  static corestring formatError(uint32_t code);

  // Overwrites the characters with zeros, then empties the string.
  void clearAndWipe();

  // Reads the registry value at `path` as text into *this; `fallback` when it does not exist.
  corestring& readRegistry(std::string_view path, std::string_view fallback);
  // As readRegistry, but a value at the same path with "Policies" inserted after "Software"
  // (HKLM\Software\Policies\...) wins when it exists.
  corestring& readRegistryPolicyOverride(std::string_view path, std::string_view fallback);
  // Writes *this as a REG_SZ value at `path`; returns false when the path is malformed.
  bool writeRegistry(std::string_view path) const;
};

// Splits "HKLM\key\value" into the key path and the value name.
bool SplitRegistryPath(std::string_view path, std::string* key, std::string* value_name);

}  // namespace CORE
