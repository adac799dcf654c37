#pragma once

// The Host value: the host name and optional port by which the client reached the service, as
// the HTTP request's Host header gave it ("desktop.example.test", "10.0.0.5:8443",
// "[fd00::5]:8443").

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

// The port the client used: the number after the first colon, or for a bracketed IPv6 address
// the number after "]:". 443 when the value names no port or its port is not a number from 1
// to 65535.
int HostValuePort(std::string_view host);

// The host part: a bracketed IPv6 address with its brackets (up to and including the last
// "]"), otherwise everything before the first colon, or the whole value when it has none.
CORE::corestring HostValueHostPart(std::string_view host);

}  // namespace xmlapi
