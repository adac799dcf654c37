#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// A security identifier taken apart: "S-1-<authority>-<sub>-<sub>...".
struct Sid {
  uint64_t authority = 0;
  std::vector<uint32_t> sub_authorities;
};

// Parses "S-1-A-s1-..." (revision 1, A below 2^48, one to fifteen sub-authorities, "s" or "S");
// false when malformed.
bool ParseSid(std::string_view text, Sid* sid);
std::string FormatSid(const Sid& sid);

// The one spelling a SID is stored and compared in ("S-1-5-011" gives "S-1-5-11"); empty when
// `text` is not a SID.
std::string CanonicalSid(std::string_view text);

// `count` random 32-bit sub-authorities joined with "-" ("a-b-c"); empty when the random
// generator fails.
std::string RandomSubAuthorities(int count);

// A SID every machine knows without an account database.
struct WellKnownSid {
  const char* sid;
  const char* domain;  // "" for Everyone
  const char* name;
};

// The well-known SID with this canonical spelling, or nullptr.
const WellKnownSid* FindWellKnownSid(std::string_view sid);
// The well-known SID named `name` (without regard to case) in `domain`; with `any_domain` the
// domain is not compared (an unqualified name).
const WellKnownSid* FindWellKnownName(std::string_view domain, std::string_view name,
                                      bool any_domain);

// Whether two names are equal without regard to ASCII case.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace platform::internal
