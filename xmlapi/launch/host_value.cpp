#include "xmlapi/launch/host_value.h"

#include <charconv>

namespace xmlapi {
namespace {

constexpr int kDefaultHttpsPort = 443;

// A bracketed IPv6 literal ends at its last "]"; npos when the value is not one.
size_t BracketEnd(std::string_view host) {
  if (host.find('[') == std::string_view::npos) return std::string_view::npos;
  return host.rfind(']');
}

// The port text: what follows the colon that ends the host part, or "" when there is none.
std::string_view PortText(std::string_view host) {
  size_t bracket = BracketEnd(host);
  if (bracket != std::string_view::npos) {
    std::string_view rest = host.substr(bracket + 1);
    return rest.starts_with(':') ? rest.substr(1) : std::string_view();
  }
  size_t colon = host.find(':');
  return colon == std::string_view::npos ? std::string_view() : host.substr(colon + 1);
}

}  // namespace

int HostValuePort(std::string_view host) {
  std::string_view text = PortText(host);
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
    return kDefaultHttpsPort;
  }
  return port;
}

CORE::corestring HostValueHostPart(std::string_view host) {
  size_t bracket = BracketEnd(host);
  if (bracket != std::string_view::npos) return CORE::corestring(host.substr(0, bracket + 1));
  return CORE::corestring(host.substr(0, host.find(':')));
}

}  // namespace xmlapi
