#pragma once

// Which clients share one allowance of sessions not yet signed in: one IPv4 address, or one IPv6
// /64 (the block a single site or host is normally given, so that a client cannot step through
// its own addresses to take more rows).

#include <string>
#include <string_view>

namespace xmlapi {

// "192.0.2.7" for an IPv4 address (also written IPv4-mapped, "::ffff:192.0.2.7"),
// "2001:db8:1:2::/64" for any IPv6 address in that /64; empty for an empty or unreadable address.
std::string ClientAddressKey(std::string_view address);

// How many rows allocated but not signed in one client address may hold: the setting
// `maxUnauthenticatedSessionsPerAddress`, 64 when absent, 0 for no limit.
int UnauthenticatedSessionsPerAddress();

}  // namespace xmlapi
