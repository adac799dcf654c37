/*
 * Parses, formats and compares security identifier strings, makes random sub-authorities and looks
 * up a small table of well-known SIDs. ParseSid walks the text with TakeNumber and TakeDash.
 * CanonicalSid passes the result through FormatSid, so spellings that differ in case or leading
 * zeros come out the same. The lookups compare names through EqualsNoCase, and
 * SidIdentifierAuthority exposes the parsed authority.
 */
#include "sid.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "platform/accounts.h"

namespace platform {

namespace internal {

namespace {

// The identifier authority must fit in 48 bits.
constexpr uint64_t kMaxAuthority = (uint64_t{1} << 48) - 1;
constexpr size_t kMaxSubAuthorities = 15;

constexpr std::array<WellKnownSid, 3> kWellKnownSids = {{
    {kSidEveryone, "", "Everyone"},
    {kSidNetwork, "NT AUTHORITY", "NETWORK"},
    {kSidAuthenticatedUsers, "NT AUTHORITY", "Authenticated Users"},
}};

// Reads one decimal field up to the next '-' (or the end) and moves `text` past it.
template <typename Number>
bool TakeNumber(std::string_view* text, Number* number) {
  // When there is no '-', find gives npos, and the min makes the field the whole remaining text.
  size_t end = std::min(text->find('-'), text->size());
  std::string_view field = text->substr(0, end);
  if (field.empty()) return false;
  // from_chars into an unsigned type rejects signs and overflow but accepts leading zeros, so
  // "011" reads as 11. A sub-authority above 4294967295 fails.
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), *number);
  if (ec != std::errc() || ptr != field.data() + field.size()) return false;
  text->remove_prefix(end);
  return true;
}

// Moves `text` past a '-' that must follow a field.
bool TakeDash(std::string_view* text) {
  // TakeDash also fails when nothing follows the dash, so "S-1-5-" is rejected.
  if (text->empty() || text->front() != '-') return false;
  text->remove_prefix(1);
  return !text->empty();
}

}  // namespace

// Trace for "s-1-5-32-544": the prefix, revision 1 and a dash are consumed, the authority is 5,
// and the sub-authorities are 32 and 544. "S-1-5" has no sub-authority and fails. `sid` is written
// only on success.
bool ParseSid(std::string_view text, Sid* sid) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-') return false;
  text.remove_prefix(2);
  uint32_t revision = 0;
  if (!TakeNumber(&text, &revision) || revision != 1 || !TakeDash(&text)) return false;
  Sid parsed;
  if (!TakeNumber(&text, &parsed.authority) || parsed.authority > kMaxAuthority) return false;
  while (!text.empty()) {
    uint32_t sub = 0;
    if (!TakeDash(&text) || !TakeNumber(&text, &sub)) return false;
    parsed.sub_authorities.push_back(sub);
  }
  if (parsed.sub_authorities.empty() || parsed.sub_authorities.size() > kMaxSubAuthorities) {
    return false;
  }
  *sid = std::move(parsed);
  return true;
}

// Always writes an upper-case "S-1-" and plain decimal numbers, which is what makes the output
// canonical.
std::string FormatSid(const Sid& sid) {
  std::string text = "S-1-" + std::to_string(sid.authority);
  for (uint32_t sub : sid.sub_authorities) text += "-" + std::to_string(sub);
  return text;
}

std::string CanonicalSid(std::string_view text) {
  Sid sid;
  return ParseSid(text, &sid) ? FormatSid(sid) : std::string();
}

// Fills count*4 bytes from OpenSSL's RAND_bytes and returns "" when that call does not report
// success.
std::string RandomSubAuthorities(int count) {
  std::vector<uint32_t> values(count);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(values.data()),
                 static_cast<int>(values.size() * sizeof(uint32_t))) != 1) {
    return {};
  }
  std::string text;
  // Each value after the first is preceded by "-", so three values give "a-b-c".
  for (uint32_t value : values) text += (text.empty() ? "" : "-") + std::to_string(value);
  return text;
}

const WellKnownSid* FindWellKnownSid(std::string_view sid) {
  for (const WellKnownSid& known : kWellKnownSids) {
    // The comparison is exact, so `sid` must already be in canonical spelling.
    if (sid == known.sid) return &known;
  }
  return nullptr;
}

const WellKnownSid* FindWellKnownName(std::string_view domain, std::string_view name,
                                      bool any_domain) {
  for (const WellKnownSid& known : kWellKnownSids) {
    // The name is matched without regard to case; the domain is matched only when `any_domain` is
    // false.
    if (EqualsNoCase(name, known.name) && (any_domain || EqualsNoCase(domain, known.domain))) {
      return &known;
    }
  }
  return nullptr;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace internal

// Returns -1 for a malformed SID; any valid authority fits in int64_t because it is below 2^48.
int64_t SidIdentifierAuthority(std::string_view sid) {
  internal::Sid parsed;
  if (!internal::ParseSid(sid, &parsed)) return -1;
  return static_cast<int64_t>(parsed.authority);
}

}  // namespace platform
