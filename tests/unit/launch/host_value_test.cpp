#include "xmlapi/launch/host_value.h"

#include <gtest/gtest.h>

#include <string>

#include "xmlapi/launch/external_ports.h"

namespace xmlapi {
namespace {

struct HostCase {
  std::string host;
  int port;
  std::string host_part;
};

TEST(HostValueTest, PortAndHostPart) {
  const HostCase cases[] = {
      {"agent01.example.test", 443, "agent01.example.test"},
      {"agent01.example.test:8443", 8443, "agent01.example.test"},
      {"192.0.2.10:9443", 9443, "192.0.2.10"},
      // A bracketed IPv6 literal: its colons are not the port separator.
      {"[fd00::5]:8443", 8443, "[fd00::5]"},
      {"[fd00::5]", 443, "[fd00::5]"},
      {"[fe80::1%25eth0]:4443", 4443, "[fe80::1%25eth0]"},
      // A port that is no number, or out of range, is the HTTPS default.
      {"agent01:", 443, "agent01"},
      {"agent01:https", 443, "agent01"},
      {"agent01:70000", 443, "agent01"},
      {"agent01:0", 443, "agent01"},
      {"", 443, ""},
  };
  for (const HostCase& c : cases) {
    EXPECT_EQ(HostValuePort(c.host), c.port) << c.host;
    EXPECT_EQ(HostValueHostPart(c.host), c.host_part) << c.host;
  }
}

struct PlusCase {
  std::string value;
  int host_port;
  std::string result;
};

TEST(ExternalPortsTest, PlusRuleAddsToTheHostPort) {
  const PlusCase cases[] = {
      {"+10", 8443, "8453"},   {"+10", 443, "453"},
      {"+0", 443, "443"},      {"4172", 8443, "4172"},  // no "+": the value as set
      {"+", 8443, "8443"},                              // nothing after "+" adds nothing
      {"x+25", 1000, "1025"},                           // the number after the first "+"
      {"+7abc", 1000, "1007"},                          // its leading digits
  };
  for (const PlusCase& c : cases) {
    EXPECT_EQ(ApplyPlusPortRule(c.value, c.host_port), c.result) << c.value;
  }
}

}  // namespace
}  // namespace xmlapi
