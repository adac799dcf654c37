/*
 * Turns a client address into the key that decides which clients share one allowance of sessions
 * not yet signed in, and reads the size of that allowance from the settings. An IPv4 address, or
 * one written IPv4-mapped, keys as its dotted text; any other IPv6 address keys as its /64 prefix.
 */
#include "xmlapi/sessions/client_address_key.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

constexpr int kDefaultUnauthenticatedSessionsPerAddress = 64;

std::string IPv4Text(const void* bytes) {
  std::array<char, INET_ADDRSTRLEN> text{};
  return inet_ntop(AF_INET, bytes, text.data(), text.size()) != nullptr ? text.data() : "";
}

}  // namespace

std::string ClientAddressKey(std::string_view address) {
  // Cutting at '%' lets "fe80::1%eth0" parse as "fe80::1"; with no '%', find gives npos and substr
  // keeps the whole text.
  address = address.substr(0, address.find('%'));  // a link-local address's zone
  if (address.empty() || address.size() > INET6_ADDRSTRLEN) return {};
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return IPv4Text(&v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return {};
  if (IN6_IS_ADDR_V4MAPPED(&v6)) return IPv4Text(&v6.s6_addr[12]);
  // Zeroing the low eight bytes keeps the /64: 2001:db8:1:2:aaaa:bbbb:cccc:dddd prints as
  // "2001:db8:1:2::", giving the key "2001:db8:1:2::/64".
  std::memset(&v6.s6_addr[8], 0, 8);
  std::array<char, INET6_ADDRSTRLEN> prefix{};
  if (inet_ntop(AF_INET6, &v6, prefix.data(), prefix.size()) == nullptr) return {};
  return std::string(prefix.data()) + "/64";
}

int UnauthenticatedSessionsPerAddress() {
  const int limit = ReadXmlApiSetting("maxUnauthenticatedSessionsPerAddress", "")
                        .toInt(kDefaultUnauthenticatedSessionsPerAddress);
  // Only a negative setting falls back to 64; 0 is passed through as it stands.
  return limit < 0 ? kDefaultUnauthenticatedSessionsPerAddress : limit;
}

}  // namespace xmlapi
