/*
 * Converts IP addresses between text and bytes with inet_pton and inet_ntop. The platform's family
 * constants map to the system's, and any other family is rejected. MaskAddress keeps only a prefix
 * of bits.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>

#include "platform/error.h"

namespace platform {
namespace {

int SystemFamily(uint16_t family) {
  switch (family) {
    case kAfInet:
      return AF_INET;
    case kAfInet6:
      return AF_INET6;
    default:
      return AF_UNSPEC;
  }
}

}  // namespace

size_t IpAddress::Size() const {
  switch (family) {
    case kAfInet:
      return 4;
    case kAfInet6:
      return 16;
    default:
      return 0;
  }
}

bool IpAddress::IsZero() const {
  // An unknown family has Size 0, so the range is empty and the result is true.
  return std::all_of(bytes.begin(), bytes.begin() + Size(), [](uint8_t b) { return b == 0; });
}

bool ParseIpAddress(std::string_view text, uint16_t family, IpAddress* out) {
  int system_family = SystemFamily(family);
  // An embedded NUL would cut the C string and let only a prefix be parsed, so such text is
  // rejected.
  if (system_family == AF_UNSPEC || text.find('\0') != std::string_view::npos) return false;
  IpAddress parsed;
  parsed.family = family;
  // *out is written only after a successful parse.
  if (inet_pton(system_family, std::string(text).c_str(), parsed.bytes.data()) != 1) return false;
  *out = parsed;
  return true;
}

uint32_t IpAddressToText(const IpAddress& address, std::string* text) {
  int system_family = SystemFamily(address.family);
  char buffer[INET6_ADDRSTRLEN] = {};
  if (system_family == AF_UNSPEC ||
      inet_ntop(system_family, address.bytes.data(), buffer, sizeof buffer) == nullptr) {
    return kErrorInvalidParameter;
  }
  *text = buffer;
  return kErrorSuccess;
}

IpAddress MaskAddress(const IpAddress& address, unsigned length) {
  IpAddress masked = address;
  for (size_t i = 0; i < masked.Size(); ++i) {
    unsigned first_bit = static_cast<unsigned>(i) * 8;
    if (length >= first_bit + 8) continue;
    unsigned kept = length > first_bit ? length - first_bit : 0;
    // For length 20, byte 2 has first_bit 16, so kept is 4 and 0xFF00 >> 4 narrows to 0xF0. Later
    // bytes get kept 0 and become 0.
    masked.bytes[i] &= static_cast<uint8_t>(0xFF00u >> kept);
  }
  return masked;
}

}  // namespace platform
