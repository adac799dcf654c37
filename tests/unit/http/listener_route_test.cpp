/*
 * Checks RouteRequest, which sorts a request target into the XML endpoint, the certificate
 * endpoint or no endpoint, with the certificate endpoint turned on and off. Each route case is run
 * under both settings of that flag. The option tests check the default ListenerOptions limits, and
 * how ReadListenerSettings replaces them with registry values, working on a fresh in-memory
 * registry that is reset again at the end.
 */
#include "xmlapi/http/listener_route.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/http/listener_options.h"

namespace xmlapi {
namespace {

// Expected route when the certificate endpoint is on, then when it is off.
struct RouteCase {
  const char* target;
  ListenerRoute with_certificate_endpoint;
  ListenerRoute without_certificate_endpoint;
};

constexpr ListenerRoute kXml = ListenerRoute::kXml;
constexpr ListenerRoute kCert = ListenerRoute::kCertificate;
constexpr ListenerRoute kNone = ListenerRoute::kNotServed;

// As the cases show, matching ignores letter case and a query string. Any path under /broker/
// reaches the XML endpoint, the certificate endpoint answers only its exact path, and a target
// with dot segments, backslashes or a space reaches none.
TEST(ListenerRouteTest, RoutesTargetsToTheEndpoints) {
  const RouteCase kCases[] = {
      {"/broker/xml", kXml, kXml},
      {"/broker/", kXml, kXml},
      {"/broker/resources/icon/ab12.png", kXml, kXml},
      {"/Broker/XML", kXml, kXml},
      {"/broker/xml?debug=1", kXml, kXml},
      {"/broker/unknown/path", kXml, kXml},
      {"/brokercert/xml", kCert, kNone},
      {"/BrokerCert/Xml", kCert, kNone},
      {"/brokercert/xml?x=1", kCert, kNone},
      {"/brokercert/xml/more", kNone, kNone},
      {"/brokercert/", kNone, kNone},
      {"/broker", kNone, kNone},
      {"/brokerxml", kNone, kNone},
      {"/", kNone, kNone},
      {"", kNone, kNone},
      {"*", kNone, kNone},
      {"https://host/broker/xml", kNone, kNone},
      {"/index.html", kNone, kNone},
      // No spelling reaches another endpoint than the one its prefix names.
      {"/broker/../brokercert/xml", kNone, kNone},
      {"/broker/./xml", kNone, kNone},
      {"/broker/..", kNone, kNone},
      {"/broker\\..\\brokercert/xml", kNone, kNone},
      {"/broker/x y", kNone, kNone},
  };
  for (const RouteCase& c : kCases) {
    // With the flag false, certificate targets fall to kNotServed rather than to the XML endpoint.
    EXPECT_EQ(RouteRequest(c.target, true), c.with_certificate_endpoint) << c.target;
    EXPECT_EQ(RouteRequest(c.target, false), c.without_certificate_endpoint) << c.target;
  }
}

// The limits the service is specified with; tests elsewhere shorten them.
TEST(ListenerOptionsTest, DefaultsAreTheServiceLimits) {
  ListenerOptions defaults;
  EXPECT_EQ(defaults.header_limit_bytes, 16u * 1024);
  EXPECT_EQ(defaults.body_limit_bytes, 4u * 1024 * 1024);
  EXPECT_EQ(defaults.header_timeout, std::chrono::seconds(30));
  EXPECT_EQ(defaults.idle_timeout, std::chrono::seconds(120));
  EXPECT_TRUE(defaults.tls_session_resumption);
}

TEST(ListenerOptionsTest, ConfiguredBoundsReplaceTheDefaultsAndNonsenseIsIgnored) {
  // A fresh registry keeps values written by other tests out of this one.
  platform::SetRegistry(platform::NewMemoryRegistry());
  auto set = [](const char* name, const char* value) {
    // An ASSERT inside the lambda returns only from the lambda, so a failed write marks the test
    // failed while the remaining values are still written.
    ASSERT_TRUE(CORE::corestring(value).writeRegistry(std::string(kXmlApiKey) + "\\" + name));
  };
  set("maxConnections", "200");
  set("requestBodyMemoryMB", "16");
  set("maxQueuedRequests", "0");  // not positive: the default stays
  set("tlsHandshakeTimeout", "3");
  set("requestHeaderTimeout", "ten");  // unreadable: the default stays
  set("connectionIdleTimeout", "60");
  // Reading starts from default options, so a value that is missing, unreadable or not positive
  // leaves its default in place.
  ListenerOptions read = ReadListenerSettings(ListenerOptions{});
  ListenerOptions defaults;
  EXPECT_EQ(read.max_connections, 200u);
  // The configured value is in megabytes: 16 becomes 16 × 1024 × 1024 = 16,777,216 bytes.
  EXPECT_EQ(read.body_memory_limit_bytes, 16u * 1024 * 1024);
  EXPECT_EQ(read.max_queued_requests, defaults.max_queued_requests);
  // Time-outs are read in seconds: "3" becomes 3 s and "60" becomes 60 s.
  EXPECT_EQ(read.tls_handshake_timeout, std::chrono::seconds(3));
  EXPECT_EQ(read.header_timeout, defaults.header_timeout);
  EXPECT_EQ(read.idle_timeout, std::chrono::seconds(60));
  // Resetting the registry again keeps these values from reaching later tests.
  platform::SetRegistry(platform::NewMemoryRegistry());
}

}  // namespace
}  // namespace xmlapi
