/*
 * Decides which endpoint a request target reaches. Only the path before any query or fragment is
 * judged: it must start with a slash, hold only printable non-space ASCII other than a backslash,
 * and have no "." or ".." segment. It then must equal the certificate path, or start with the
 * broker prefix, both compared without regard to case; every other path is not served.
 */
#include "xmlapi/http/listener_route.h"

#include <algorithm>
#include <cctype>

namespace xmlapi {
namespace {

constexpr std::string_view kXmlEndpointPrefix = "/broker/";

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // Each char is cast to unsigned char before std::tolower, because a negative char value is
  // undefined input for it.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The path part of an origin-form target: everything before the query or fragment.
std::string_view PathOf(std::string_view target) {
  // With no '?' or '#', find_first_of gives npos and substr keeps the whole target:
  // "/broker/a?x=1" gives "/broker/a", "/broker/a" stays as it is.
  return target.substr(0, target.find_first_of("?#"));
}

bool HasOnlyUrlCharacters(std::string_view path) {
  return std::all_of(path.begin(), path.end(),
                     [](char c) { return c > 0x20 && c < 0x7f && c != '\\'; });
}

bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  // The "<=" also checks the segment after the last slash. "/broker/.." splits into "", "broker"
  // and "..", and the last one matches.
  while (start <= path.size()) {
    size_t end = std::min(path.find('/', start), path.size());
    std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

ListenerRoute RouteRequest(std::string_view target, bool certificate_endpoint) {
  std::string_view path = PathOf(target);
  if (path.empty() || path.front() != '/') return ListenerRoute::kNotServed;
  if (!HasOnlyUrlCharacters(path) || HasDotSegment(path)) return ListenerRoute::kNotServed;
  // The certificate path must match exactly, so "/brokercert/xml/" is not served. It is tested
  // before the broker prefix, which it does not share anyway.
  if (certificate_endpoint && EqualsIgnoringCase(path, kCertificateEndpointPath)) {
    return ListenerRoute::kCertificate;
  }
  if (StartsWithIgnoringCase(path, kXmlEndpointPrefix)) return ListenerRoute::kXml;
  return ListenerRoute::kNotServed;
}

}  // namespace xmlapi
