#pragma once

#include <string_view>

namespace xmlapi {

// Where the listener sends a request, by its target.
enum class ListenerRoute {
  kXml,          // anything under /broker/
  kCertificate,  // /brokercert/xml, when that endpoint is served
  kNotServed,    // answered 404 by the listener itself
};

// The path of the certificate endpoint.
inline constexpr std::string_view kCertificateEndpointPath = "/brokercert/xml";

// Routes a request target (origin form, query allowed). Paths compare without regard to case;
// a target with "." or ".." segments or a character outside the URL set is not served, so that
// no spelling of one endpoint's path can reach the other.
ListenerRoute RouteRequest(std::string_view target, bool certificate_endpoint);

}  // namespace xmlapi
