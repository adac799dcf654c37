#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace agentsim {

// Where the control API listens. The API can change the machine and send messages as the agent,
// so it only ever listens on loopback: 127.0.0.0/8 or ::1.
struct ControlAddress {
  std::string host;  // numeric, without brackets: "127.0.0.1", "::1"
  bool ipv6 = false;
  uint16_t port = 0;  // 0: any free port

  // "127.0.0.1:9427", "[::1]:9427"
  std::string ToString() const;
};

// Reads "HOST:PORT" ("localhost" stands for 127.0.0.1; IPv6 in brackets). False with `error`
// for a malformed text or an address that is not loopback.
bool ParseControlAddress(std::string_view text, ControlAddress* address, std::string* error);

}  // namespace agentsim
