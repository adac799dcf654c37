/*
 * Tests BuildProtocolSettings, which turns the agent's grant reply (from GrantReply) into the
 * endpoint XML, using the Host the client reached and the plug-in's external-address and port
 * settings. Arguments, as these tests use them: the Host, the reply, whether the client accepts
 * SHA-256 thumbprints, whether to add the framework channel and additional listeners, and the
 * agent's listener bag. Settings are written to the memory registry with SetSetting. One test also
 * swaps in fake socket tables for the PCoIP bound-port lookup, and it restores the real tables at
 * the end.
 */
#include "xmlapi/launch/protocol_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/registry.h"
#include "platform/socket_tables.h"
#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/connection_test_env.h"

namespace xmlapi {
namespace {

using testing::ConnectionTest;
using testing::GrantReply;
using testing::kMachineAddress;
using Settings = std::vector<std::pair<std::string, std::string>>;

class ProtocolSettingsTest : public ConnectionTest {
 protected:
  // Writes each name/value pair as a value of the plug-in's own key.
  void Apply(const Settings& settings) {
    for (const auto& [name, value] : settings) SetSetting(name, value);
  }
};

// The expected output when neither the framework channel nor listeners are asked for. "token-1" is
// the token GrantReply puts in its reply.
std::string EndpointXml(const std::string& protocol, const std::string& address,
                        const std::string& port) {
  return "<protocol>" + protocol + "</protocol><address>" + address + "</address><port>" + port +
         "</port><protocol-settings><token>token-1</token></protocol-settings>";
}

struct EndpointCase {
  const char* name;
  Settings settings;
  std::string host;      // the Host value
  std::string protocol;  // granted by the agent
  std::string agent_host;
  std::string agent_port;
  std::string address;  // expected
  std::string port;     // expected
};

// Worked example for the relative PCoIP case: "+10" with Host "agent01:8443" gives 8453, and
// without a Host port the HTTPS default of 443 gives 453. The protocol name matches regardless of
// case, and <protocol> echoes the spelling that was granted. BRISQ always uses the Host part the
// client reached, never the external or agent address, and "+1" on "[fd00::5]:8443" gives 8444.
TEST_F(ProtocolSettingsTest, AddressAndPortFollowAgentSettingsAndHost) {
  const EndpointCase cases[] = {
      {"machine address when the agent names no host",
       {},
       "agent01",
       "RDP",
       "",
       "3389",
       kMachineAddress,
       "3389"},
      {"the agent's host", {}, "agent01", "RDP", "10.1.1.1", "3389", "10.1.1.1", "3389"},
      {"external address wins over the agent's host",
       {{"ExternalIPAddress", "203.0.113.7"}},
       "agent01",
       "RDP",
       "10.1.1.1",
       "3389",
       "203.0.113.7",
       "3389"},
      {"fixed external RDP port",
       {{"ExternalRDPPort", "3390"}},
       "agent01",
       "RDP",
       "",
       "3389",
       kMachineAddress,
       "3390"},
      {"relative RDP port",
       {{"ExternalRDPPort", "+10"}},
       "agent01:8443",
       "rdp",
       "",
       "3389",
       kMachineAddress,
       "8453"},
      {"relative PCoIP port with the Host's port",
       {{"ExternalPCoIPPort", "+10"}},
       "agent01:8443",
       "PCOIP",
       "",
       "4172",
       kMachineAddress,
       "8453"},
      {"relative PCoIP port without a Host port",
       {{"ExternalPCoIPPort", "+10"}},
       "agent01",
       "PCOIP",
       "",
       "4172",
       kMachineAddress,
       "453"},
      {"another protocol's port is not used",
       {{"ExternalPCoIPPort", "4000"}, {"ExternalBrisqPort", "5000"}},
       "agent01",
       "RDP",
       "",
       "3389",
       kMachineAddress,
       "3389"},
      {"BRISQ connects to the host the client reached",
       {{"ExternalIPAddress", "203.0.113.7"}},
       "agent01.example.test:8443",
       "BRISQ",
       "10.1.1.1",
       "22443",
       "agent01.example.test",
       "22443"},
      {"BRISQ over a bracketed IPv6 Host",
       {{"ExternalBrisqPort", "+1"}},
       "[fd00::5]:8443",
       "Brisq",
       "",
       "22443",
       "[fd00::5]",
       "8444"},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty registry, so no case's settings carry over into the next.
    platform::SetRegistry(platform::NewMemoryRegistry());
    Apply(c.settings);
    CORE::PropertyBag reply = GrantReply(c.protocol, c.agent_port);
    // An empty HOST stands for an agent that names no host, which leads to kMachineAddress.
    reply.getBagPtr("PROTOCOL")->set("HOST", c.agent_host);
    EXPECT_EQ(BuildProtocolSettings(c.host, reply, false, false, CORE::PropertyBag()),
              EndpointXml(c.protocol, c.address, c.port));
  }
}

// The external PCoIP port is logged even when RDP was granted. A "Modified" line appears only for
// a relative "+" value, so the fixed RDP port gets no such line.
TEST_F(ProtocolSettingsTest, LogsTheExternalPortsAndTheirModifiedValues) {
  testing::LogCapture log;
  SetSetting("ExternalPCoIPPort", "+10");
  SetSetting("ExternalRDPPort", "3390");
  BuildProtocolSettings("agent01:8443", GrantReply("RDP", "3389"), false, false, {});
  EXPECT_TRUE(log.InOrder("Host = agent01:8443", "External PCoIP port = +10"));
  EXPECT_TRUE(log.InOrder("External PCoIP port = +10", "Modified External PCoIP port = 8453"));
  EXPECT_TRUE(log.Contains("External RDP port = 3390"));
  EXPECT_FALSE(log.Contains("Modified External RDP port"));
}

// Each "NAME:PORT" string goes into its own LISTENERS bag, in order.
CORE::PropertyBag ListenersReply(const std::vector<std::string>& listeners) {
  CORE::PropertyBag reply;
  for (const std::string& listener : listeners) {
    CORE::PropertyBag entry;
    entry.add("LISTENER", listener);
    reply.addBag("LISTENERS", entry);
  }
  return reply;
}

std::string ListenersOf(const std::string& text) {
  size_t open = text.find("<additional-listeners>");
  size_t close = text.find("</additional-listeners>");
  if (open == std::string::npos || close == std::string::npos) return "(none)";
  // 23 is the length of "</additional-listeners>", so the slice keeps the closing tag.
  return text.substr(open, close + 23 - open);
}

// Each listener's port setting is External<NAME>Port. "+2" on Host port 8443 gives 8445, the fixed
// 40000 replaces MMR's port, CDR keeps its 9427, and the empty entry yields no element.
TEST_F(ProtocolSettingsTest, ListenersAtTheMachineAddressWithTheirOwnPortRule) {
  SetSetting("ExternalUSBPort", "+2");
  SetSetting("ExternalMMRPort", "40000");
  CORE::PropertyBag listeners = ListenersReply({"CDR:9427", "USB:32111", "", "MMR:9428"});
  std::string text =
      BuildProtocolSettings("agent01:8443", GrantReply("RDP", "3389"), false, true, listeners);
  EXPECT_EQ(ListenersOf(text),
            std::string("<additional-listeners>") +
                "<additional-listener name=\"CDR\">192.0.2.10:9427</additional-listener>"
                "<additional-listener name=\"USB\">192.0.2.10:8445</additional-listener>"
                "<additional-listener name=\"MMR\">192.0.2.10:40000</additional-listener>"
                "</additional-listeners>");
}

// The agent's HOST applies only to the main endpoint: listeners still take ExternalIPAddress.
TEST_F(ProtocolSettingsTest, ListenersUseTheExternalAddressEvenWhenTheAgentNamesAHost) {
  SetSetting("ExternalIPAddress", "203.0.113.7");
  CORE::PropertyBag reply = GrantReply("RDP", "3389");
  reply.getBagPtr("PROTOCOL")->set("HOST", "10.1.1.1");
  std::string text =
      BuildProtocolSettings("agent01", reply, false, true, ListenersReply({"CDR:9427"}));
  EXPECT_EQ(ListenersOf(text),
            "<additional-listeners><additional-listener name=\"CDR\">203.0.113.7:9427"
            "</additional-listener></additional-listeners>");
}

// The name is cut at the colon before the port and escaped for the attribute, giving the &quot;
// and &lt; seen below.
TEST_F(ProtocolSettingsTest, ListenerNameFromTheAgentIsEscaped) {
  std::string text = BuildProtocolSettings("agent01", GrantReply("RDP", "3389"), false, true,
                                           ListenersReply({"a\"b<c:1"}));
  EXPECT_EQ(ListenersOf(text),
            "<additional-listeners><additional-listener name=\"a&quot;b&lt;c\">192.0.2.10:1"
            "</additional-listener></additional-listeners>");
}

// A name holding a backslash would reach a value of another key ("...\XMLAPI\Externalevil",
// value "Port"), so it names no setting: the agent's port is reported.
TEST_F(ProtocolSettingsTest, ListenerNameWithABackslashNamesNoSetting) {
  // Plants the value that an unchecked name would reach, so the test fails if the name is used to
  // build the lookup.
  ASSERT_EQ(platform::Registry().SetValue(std::string(kXmlApiKey) + "\\Externalevil", "Port",
                                          platform::RegValue::Sz("Port", "1234")),
            0u);
  SetSetting("ExternalCDRPort", "40000");
  testing::LogCapture log;
  // The backslashed listener keeps the agent's port 9000, while CDR, in the same bag, still gets
  // its setting of 40000.
  std::string text = BuildProtocolSettings("agent01", GrantReply("RDP", "3389"), false, true,
                                           ListenersReply({"evil\\:9000", "CDR:9427"}));
  EXPECT_EQ(ListenersOf(text),
            "<additional-listeners>"
            "<additional-listener name=\"evil\\\">192.0.2.10:9000</additional-listener>"
            "<additional-listener name=\"CDR\">192.0.2.10:40000</additional-listener>"
            "</additional-listeners>");
  EXPECT_TRUE(log.Contains("Listener name \"evil\\\" cannot name a port setting"));
}

TEST_F(ProtocolSettingsTest, WithoutListenersTheAnswerEndsAfterTheProtocolSettings) {
  // With the fourth argument false, the output stops after protocol-settings, even with SHA-256
  // accepted and listeners given.
  std::string text = BuildProtocolSettings("agent01", GrantReply("RDP", "3389"), true, false,
                                           ListenersReply({"CDR:9427"}));
  EXPECT_EQ(text, EndpointXml("RDP", kMachineAddress, "3389"));
}

struct ThumbprintCase {
  const char* name;
  bool client_accepts_sha256;
  Settings offered;  // the "FRAMEWORKALGORITHMSUPPORTED" bag; absent when `offer_list` is false
  bool offer_list;
  std::string algorithm;
  std::string thumbprint;
};

// Order of preference: SHA-256 when both sides have it, then SHA-1, then the agent's
// FRAMEWORKSSLALGORITHM/THUMBPRINT fallback. An empty thumbprint counts as not offered.
TEST_F(ProtocolSettingsTest, ThumbprintAlgorithmChoice) {
  const ThumbprintCase cases[] = {
      {"SHA-256 when both sides have it",
       true,
       {{"SHA-1", "AA"}, {"SHA-256", "BBBB"}},
       true,
       "SHA-256",
       "BBBB"},
      {"SHA-1 for a client without SHA-256",
       false,
       {{"SHA-1", "AA"}, {"SHA-256", "BBBB"}},
       true,
       "SHA-1",
       "AA"},
      {"SHA-1 when the agent offers no SHA-256",
       true,
       {{"SHA-1", "AA"}, {"SHA-256", ""}},
       true,
       "SHA-1",
       "AA"},
      {"the agent's fallback when nothing is in common",
       false,
       {{"SHA-256", "BBBB"}},
       true,
       "MD9",
       "CC"},
      {"the agent's fallback without a list", true, {}, false, "MD9", "CC"},
  };
  for (const ThumbprintCase& c : cases) {
    SCOPED_TRACE(c.name);
    CORE::PropertyBag reply = GrantReply("RDP", "3389");
    if (c.offer_list) {
      CORE::PropertyBag offered;
      for (const auto& [algorithm, thumbprint] : c.offered) offered.add(algorithm, thumbprint);
      reply.addBag("FRAMEWORKALGORITHMSUPPORTED", offered);
    }
    // The fallback pair is added in every case, so it shows only when the offered list gives
    // nothing usable.
    reply.add("FRAMEWORKSSLALGORITHM", "MD9");
    reply.add("FRAMEWORKSSLTHUMBPRINT", "CC");
    std::string text = BuildProtocolSettings("agent01", reply, c.client_accepts_sha256, true, {});
    // "channel-ticket-1" comes from GrantReply, and the thumbprint and algorithm follow it
    // directly.
    EXPECT_NE(text.find("<framework-channel-ticket>channel-ticket-1</framework-channel-ticket>"
                        "<framework-channel-certificate-thumbprint>" +
                        c.thumbprint +
                        "</framework-channel-certificate-thumbprint>"
                        "<framework-channel-certificate-thumbprint-algorithm>" +
                        c.algorithm + "</framework-channel-certificate-thumbprint-algorithm>"),
              std::string::npos)
        << text;
  }
}

// SHA-256 is offered but not accepted, and there is no fallback, so both elements come out empty
// and the mismatch is logged.
TEST_F(ProtocolSettingsTest, NoCommonThumbprintAndNoFallbackLeavesBothEmpty) {
  testing::LogCapture log;
  CORE::PropertyBag reply = GrantReply("RDP", "3389");
  CORE::PropertyBag offered;
  offered.add("SHA-256", "BBBB");
  reply.addBag("FRAMEWORKALGORITHMSUPPORTED", offered);
  std::string text = BuildProtocolSettings("agent01", reply, false, true, {});
  EXPECT_NE(text.find("<framework-channel-certificate-thumbprint></framework-channel-certificate-"
                      "thumbprint><framework-channel-certificate-thumbprint-algorithm>"
                      "</framework-channel-certificate-thumbprint-algorithm>"),
            std::string::npos)
      << text;
  EXPECT_TRUE(log.Contains("No framework thumbprint algorithms in common"));
}

// Socket tables with one listening TCP endpoint and the UDP endpoints of the processes.
class FakeSocketTables : public platform::SocketTables {
 public:
  FakeSocketTables(std::vector<platform::SocketOwnerRow> tcp,
                   std::vector<platform::SocketOwnerRow> udp)
      : tcp_(std::move(tcp)), udp_(std::move(udp)) {}
  uint32_t TcpListeners(std::span<platform::SocketOwnerRow> rows, size_t* count) override {
    return Fill(tcp_, rows, count);
  }
  uint32_t UdpEndpoints(std::span<platform::SocketOwnerRow> rows, size_t* count) override {
    return Fill(udp_, rows, count);
  }

 private:
  // Sets *count to the table size, and copies only when the span is large enough, otherwise
  // returning kErrorInsufficientBuffer. This exercises a caller that sizes its buffer from a first
  // call.
  static uint32_t Fill(const std::vector<platform::SocketOwnerRow>& table,
                       std::span<platform::SocketOwnerRow> rows, size_t* count) {
    *count = table.size();
    if (rows.size() < table.size()) return platform::kErrorInsufficientBuffer;
    std::copy(table.begin(), table.end(), rows.begin());
    return platform::kErrorSuccess;
  }
  std::vector<platform::SocketOwnerRow> tcp_;
  std::vector<platform::SocketOwnerRow> udp_;
};

// The TCP listener on 4172 and the UDP row on 4173 share the owner value 77, while 443 and 5353
// share 10. The expected <bound-udp-port> is 4173.
TEST_F(ProtocolSettingsTest, BoundUdpPortOfThePCoIPServerWhenLookedUp) {
  platform::SetSocketTables(std::make_shared<FakeSocketTables>(
      std::vector<platform::SocketOwnerRow>{{{0, 0, 0, 0}, 443, 10}, {{0, 0, 0, 0}, 4172, 77}},
      std::vector<platform::SocketOwnerRow>{{{0, 0, 0, 0}, 5353, 10}, {{0, 0, 0, 0}, 4173, 77}}));
  SetSetting("ExternalPCoIPPort", "+10");
  CORE::PropertyBag reply = GrantReply("PCOIP", "4172");

  // Without LookupPCoIPBindPort, no <bound-udp-port> is reported, and the external port is "+10"
  // on 8443.
  EXPECT_EQ(BuildProtocolSettings("agent01:8443", reply, false, false, {}),
            EndpointXml("PCOIP", kMachineAddress, "8453"));

  SetSetting("LookupPCoIPBindPort", "true");
  EXPECT_EQ(BuildProtocolSettings("agent01:8443", reply, false, false, {}),
            "<protocol>PCOIP</protocol><address>192.0.2.10</address><port>8453</port>"
            "<protocol-settings><token>token-1</token><bound-udp-port>4173</bound-udp-port>"
            "</protocol-settings>");

  // With no TCP listener on the granted port, the lookup finds nothing and the element is left out
  // again.
  reply.getBagPtr("PROTOCOL")->set("PORT", "4999");  // nobody listens there
  EXPECT_EQ(BuildProtocolSettings("agent01:8443", reply, false, false, {}),
            EndpointXml("PCOIP", kMachineAddress, "8453"));
  // Restores the real socket tables so later tests don't read the fake.
  platform::SetSocketTables(platform::NewProcSocketTables());
}

}  // namespace
}  // namespace xmlapi
