#include "xmlapi/net/ip_prefix.h"

#include <charconv>

namespace xmlapi {
namespace {

// The length after the slash: digits only, so that a sign, blanks or trailing text cannot turn
// into a length the mask arithmetic was never meant for.
bool ParseLength(std::string_view text, unsigned max_length, unsigned* length) {
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max_length) return false;
  *length = value;
  return true;
}

}  // namespace

bool ParsePrefix(std::string_view text, uint16_t family, ConfiguredPrefix* out) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  ConfiguredPrefix parsed;
  unsigned max_length = family == platform::kAfInet6 ? 128 : 32;
  if (!ParseLength(text.substr(slash + 1), max_length, &parsed.length)) return false;
  if (!platform::ParseIpAddress(text.substr(0, slash), family, &parsed.address)) return false;
  *out = parsed;
  return true;
}

bool ParseConfiguredPrefix(std::string_view text, ProtocolUsage mode, ConfiguredPrefix* out) {
  if (mode != ProtocolUsage::kIpv4 && ParsePrefix(text, platform::kAfInet6, out)) return true;
  return mode != ProtocolUsage::kIpv6 && ParsePrefix(text, platform::kAfInet, out);
}

}  // namespace xmlapi
