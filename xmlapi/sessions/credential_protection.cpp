/*
 * Protects a password or PIN by turning it into UTF-16LE bytes, passing them to the platform's
 * data protection with the description "XMLAPI" and the process id as entropy, and Base64-encoding
 * the result. Unprotecting runs the same steps backwards. Each buffer that held clear text is
 * overwritten before it is released. Because the entropy is the current pid, a value unprotects
 * only in the process that made it.
 */
#include "xmlapi/sessions/credential_protection.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data_protection.h"
#include "platform/error.h"

namespace xmlapi {

using CORE::corestring;

namespace {

constexpr const char* kDescription = "XMLAPI";

// Overwrites the bytes in a way the compiler may not drop, then empties the buffer.
template <typename Container>
void Wipe(Container& buffer) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing stores as dead
  // before clear() runs.
  volatile auto* p = buffer.data();
  for (size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
  buffer.clear();
}

// The process id as it lies in memory on this (little-endian) machine, written out explicitly.
std::vector<uint8_t> ProcessEntropy() {
  // Pid 0x1234 gives the bytes 34 12 00 00; the shifts fix this order whatever the host's byte
  // order.
  uint32_t pid = static_cast<uint32_t>(getpid());
  return {static_cast<uint8_t>(pid), static_cast<uint8_t>(pid >> 8),
          static_cast<uint8_t>(pid >> 16), static_cast<uint8_t>(pid >> 24)};
}

std::vector<uint8_t> Utf16LeBytes(const corestring& text) {
  std::u16string wide = text._wstr();
  std::vector<uint8_t> bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t unit : wide) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  // The temporary UTF-16 copy also held the clear text, so it is wiped as well.
  Wipe(wide);
  return bytes;
}

// UTF-16LE bytes back to text; false for an odd byte count.
bool TextFromUtf16Le(const std::vector<uint8_t>& bytes, corestring* text) {
  // UTF-16 code units take two bytes each, so an odd count cannot be whole units.
  if (bytes.size() % 2 != 0) return false;
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    // The low byte comes first: the bytes 41 00 become u'A'.
    wide.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  *text = corestring::fromUtf16(wide);
  Wipe(wide);
  return true;
}

}  // namespace

corestring protectCredential(const corestring& clear) {
  if (clear.empty()) return {};
  std::vector<uint8_t> clear_bytes = Utf16LeBytes(clear);
  std::vector<uint8_t> protected_bytes;
  uint32_t error =
      platform::ProtectData(clear_bytes, kDescription, ProcessEntropy(), &protected_bytes);
  Wipe(clear_bytes);
  // Success with no output counts as failure, so the caller only ever sees "" as the failure
  // value.
  if (error != platform::kErrorSuccess || protected_bytes.empty()) return {};
  return corestring::base64Encode(protected_bytes);
}

corestring unprotectCredential(const corestring& protected_text) {
  if (protected_text.empty()) return {};
  std::vector<uint8_t> protected_bytes = protected_text.base64Decode();
  // An empty decoded result stops here, before the platform is called.
  if (protected_bytes.empty()) return {};
  std::vector<uint8_t> clear_bytes;
  uint32_t error =
      platform::UnprotectData(protected_bytes, kDescription, ProcessEntropy(), &clear_bytes);
  corestring clear;
  // On failure the result is emptied. The decrypted bytes are still wiped on the next step either
  // way.
  if (error != platform::kErrorSuccess || !TextFromUtf16Le(clear_bytes, &clear)) clear.clear();
  Wipe(clear_bytes);
  return clear;
}

}  // namespace xmlapi
