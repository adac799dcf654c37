/*
 * Parses and checks the control API's listen address. The text is split into host and port, and
 * the port must be a plain decimal number that fits in 16 bits. The host must parse as a numeric
 * loopback address, and a colon in the host decides whether it is read as IPv6 or IPv4.
 */
#include "control_address.h"

#include <arpa/inet.h>

#include <charconv>

namespace agentsim {
namespace {

bool SplitHostPort(std::string_view text, std::string* host, std::string_view* port) {
  if (text.starts_with('[')) {
    // Bracketed form: "[::1]:9427" finds "]:" at 4, giving host "::1" and port "9427"; "[::1]"
    // without a port is refused.
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return false;
    *host = std::string(text.substr(1, close - 1));
    *port = text.substr(close + 2);
    return true;
  }
  const size_t colon = text.rfind(':');
  // Without brackets exactly one colon is allowed, so an unbracketed IPv6 text such as "::1:80" is
  // refused.
  if (colon == std::string_view::npos || text.find(':') != colon) return false;
  *host = std::string(text.substr(0, colon));
  *port = text.substr(colon + 1);
  return true;
}

bool ParsePort(std::string_view text, uint16_t* port) {
  const char* end = text.data() + text.size();
  auto [stop, failure] = std::from_chars(text.data(), end, *port);
  // from_chars into an unsigned 16-bit value takes no sign and fails on overflow, and the end
  // check refuses trailing text, so "70000", "+80" and "80x" all fail.
  return !text.empty() && failure == std::errc() && stop == end;
}

bool IsLoopbackIpv4(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

bool IsLoopbackIpv6(const std::string& host) {
  in6_addr address{};
  if (inet_pton(AF_INET6, host.c_str(), &address) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&address);
}

}  // namespace

std::string ControlAddress::ToString() const {
  const std::string shown = ipv6 ? "[" + host + "]" : host;
  return shown + ":" + std::to_string(port);
}

bool ParseControlAddress(std::string_view text, ControlAddress* address, std::string* error) {
  std::string host;
  std::string_view port_text;
  ControlAddress parsed;
  if (!SplitHostPort(text, &host, &port_text) || !ParsePort(port_text, &parsed.port)) {
    *error = "control address '" + std::string(text) + "' is not HOST:PORT";
    return false;
  }
  if (host == "localhost") host = "127.0.0.1";
  parsed.ipv6 = host.find(':') != std::string::npos;
  if (!(parsed.ipv6 ? IsLoopbackIpv6(host) : IsLoopbackIpv4(host))) {
    *error = "control address '" + std::string(text) +
             "' is not a loopback address (127.0.0.0/8 or ::1)";
    return false;
  }
  parsed.host = host;
  *address = parsed;
  return true;
}

}  // namespace agentsim
