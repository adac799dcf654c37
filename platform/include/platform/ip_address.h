#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Address families, numbered as Windows Sockets numbers them.
enum : uint16_t {
  kAfUnspec = 0,
  kAfInet = 2,
  kAfInet6 = 23,
};

// An IPv4 or IPv6 address in network byte order, or no address (family kAfUnspec).
struct IpAddress {
  uint16_t family = kAfUnspec;
  std::array<uint8_t, 16> bytes{};  // IPv4 uses the first four; the rest stay zero

  // 4, 16, or 0 for no address.
  size_t Size() const;
  bool IsSet() const { return family != kAfUnspec; }
  // True when every byte of the address is zero (0.0.0.0, ::).
  bool IsZero() const;

  bool operator==(const IpAddress&) const = default;
};

// Parses the text form of an address of `family` (kAfInet: dotted decimal; kAfInet6: the usual
// colon form, without zone). Returns false, leaving *out alone, when the text is not one.
bool ParseIpAddress(std::string_view text, uint16_t family, IpAddress* out);

// The text form of `address` (IPv6 without zone or brackets). Returns 0, or
// kErrorInvalidParameter when `address` holds no address.
uint32_t IpAddressToText(const IpAddress& address, std::string* text);

// `address` with every bit after the first `length` cleared; `length` beyond the address size
// keeps every bit.
IpAddress MaskAddress(const IpAddress& address, unsigned length);

}  // namespace platform
