/*
 * Tests GetIpAddressFiltered and its helpers, which pick one local address from the platform's
 * adapter list according to the agent's configuration. Each test starts from an empty memory
 * registry and a fake adapter table, and logs to a per-process file so the messages can be
 * checked. A parameterized case table covers protocol-usage modes, which adapters count, unusable
 * addresses, the preferred IPv6 origin, dual-mode fallback and configured subnets. Further tests
 * cover logging, failures, policy precedence, caching of the virtual-adapter list, and the prefix
 * and fragment parsers.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fake_network_adapters.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/net/address_config.h"
#include "xmlapi/net/interface_selection.h"
#include "xmlapi/net/ip_address_filtered.h"
#include "xmlapi/net/ip_prefix.h"
#include "xmlapi/net/valid_virtual_adapters.h"

namespace xmlapi::testing {
namespace {

using platform::IfType;
using Settings = std::map<std::string, std::string>;

// Each test starts with an empty registry, no adapters and the virtual-adapter list unread;
// log lines go to a file the test can read.
class AddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh registry per test keeps settings from leaking between cases. The virtual-adapter
    // list is reset because it is read once and then kept.
    platform::SetRegistry(platform::NewMemoryRegistry());
    ResetValidVirtualAdaptersForTest();
    UseAdapters({});
    // The pid in the file name keeps the logs of parallel test processes apart.
    log_path_ = ::testing::TempDir() + "address_test_" + std::to_string(getpid()) + ".log";
    ASSERT_TRUE(CORE::SetLogFile(log_path_));
    // The trace level makes the mode and skip messages reach the file.
    CORE::SetLogLevel(kLogTrace);
  }
  // Restores stderr logging and the info level before removing the file, and drops the fake
  // adapters so no later test sees them.
  void TearDown() override {
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
    std::remove(log_path_.c_str());
    platform::SetNetworkAdapters(nullptr);
    ResetValidVirtualAdaptersForTest();
  }

  // A non-zero list_error is handed to the fake; FailedAdapterListGivesNothing uses it to make the
  // listing fail.
  static void UseAdapters(std::vector<FakeAdapter> table, uint32_t list_error = 0) {
    platform::SetNetworkAdapters(
        std::make_shared<FakeNetworkAdapters>(std::move(table), list_error));
  }
  // Each value is written as a string under kAgentConfigurationKey\<name>.
  static void Set(const Settings& settings) {
    for (const auto& [name, value] : settings) {
      ASSERT_TRUE(
          CORE::corestring(value).writeRegistry(std::string(kAgentConfigurationKey) + "\\" + name));
    }
  }
  std::string LogText() {
    std::ifstream in(log_path_);
    // Reads the whole log written so far.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string log_path_;
};

// An adapter with both families, as most machines have.
FakeAdapter DualNic(uint32_t index) {
  // A manual IPv4 address first, then a SLAAC IPv6 one; the mode decides which is returned.
  return Nic(index, {Manual("192.168.1.10"), Slaac("2001:db8:1::10")});
}

struct SelectionCase {
  const char* name;
  std::vector<FakeAdapter> adapters;
  Settings settings;
  uint16_t family;  // asked for: 0 any, 2 IPv4, 23 IPv6
  const char* expected;
};

class SelectionTest : public AddressTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(SelectionTest, ChoosesTheExpectedAddress) {
  const SelectionCase& c = GetParam();
  UseAdapters(c.adapters);
  Set(c.settings);
  // With no config, the settings come from the registry, and "" means nothing was found. With
  // family 0 the mode decides. Over single-family adapters, Dual6 prefers an IPv6 address even on
  // a later adapter, and Dual4 prefers the first IPv4. Each falls back on the other family, but
  // the fallback is not returned when a family is asked for.
  EXPECT_EQ(GetIpAddressFiltered(nullptr, c.family), c.expected);
}

// The mode text is matched without regard to case, and unknown text such as "both" means IPv4. The
// first adapter that is up and is neither loopback nor tunnel wins. An adapter without a connector
// counts only when the check is disabled, or when its description holds a valid virtual fragment,
// matched case-blind after trimming. Even a listed virtual adapter must be up.
const SelectionCase kSelectionCases[] = {
    // Protocol usage on one adapter with both families.
    {"Ipv4ModeTakesIpv4", {DualNic(2)}, {}, 0, "192.168.1.10"},
    {"Ipv6ModeTakesIpv6", {DualNic(2)}, {{"IpProtocolUsage", "ipv6"}}, 0, "2001:db8:1::10"},
    {"Dual4TakesIpv6WhenTheAdapterHasBoth",
     {DualNic(2)},
     {{"IpProtocolUsage", "Dual4"}},
     0,
     "2001:db8:1::10"},
    {"Dual6TakesIpv6WhenTheAdapterHasBoth",
     {DualNic(2)},
     {{"IpProtocolUsage", "DUAL6"}},
     0,
     "2001:db8:1::10"},
    {"UnknownModeIsIpv4", {DualNic(2)}, {{"IpProtocolUsage", "both"}}, 0, "192.168.1.10"},
    {"AskingForIpv4InDualModeGivesIpv4",
     {DualNic(2)},
     {{"IpProtocolUsage", "Dual6"}},
     2,
     "192.168.1.10"},
    {"AskingForIpv6InIpv4ModeGivesNothing", {DualNic(2)}, {}, 23, ""},
    {"AskingForIpv4InIpv6ModeGivesNothing", {DualNic(2)}, {{"IpProtocolUsage", "IPv6"}}, 2, ""},

    // Which adapters count.
    {"NoAdapterUp", {Down(DualNic(2))}, {}, 0, ""},
    {"NoAdapters", {}, {}, 0, ""},
    {"FirstCountingAdapterWins",
     {Down(Nic(2, {Manual("10.0.0.1")})), Nic(3, {Manual("10.0.0.2")}),
      Nic(4, {Manual("10.0.0.3")})},
     {},
     0,
     "10.0.0.2"},
    {"LoopbackAndTunnelsDoNotCount",
     {OfType(Nic(1, {Manual("127.0.0.1", 8)}), IfType::kSoftwareLoopback),
      OfType(Nic(2, {Manual("10.8.0.1")}), IfType::kTunnel), Nic(3, {Manual("10.0.0.3")})},
     {},
     0,
     "10.0.0.3"},
    {"WirelessCounts",
     {OfType(Nic(5, {Manual("10.0.0.5")}), IfType::kIeee80211)},
     {},
     0,
     "10.0.0.5"},
    {"AdapterWithoutLinkIsPassedOver",
     {NoConnector(Nic(2, {Manual("10.0.0.1")})), Nic(3, {Manual("10.0.0.2")})},
     {},
     0,
     "10.0.0.2"},
    {"ConnectorCheckCanBeTurnedOff",
     {NoConnector(Nic(2, {Manual("10.0.0.1")}))},
     {{"DisableConnectorPresentCheck", "TRUE"}},
     0,
     "10.0.0.1"},
    {"UpVirtualAdapterCountsByDefaultFragment",
     {NoConnector(Nic(2, {Manual("10.0.0.1")}, "Network Adapter MULTIPLEXOR Driver"))},
     {},
     0,
     "10.0.0.1"},
    {"UpVirtualAdapterWithoutValidFragmentIsPassedOver",
     {NoConnector(Nic(2, {Manual("10.0.0.1")}, "Hyper-V Virtual Ethernet Adapter"))},
     {},
     0,
     ""},
    {"ConfiguredVirtualFragmentsAreTrimmedAndCaseBlind",
     {NoConnector(Nic(2, {Manual("10.0.0.1")}, "Hyper-V Virtual Ethernet Adapter"))},
     {{"ValidVirtualAdapters", " ;bond ; hyper-v\t;"}},
     0,
     "10.0.0.1"},
    {"VirtualAdapterMustBeUpEvenWhenListedValid",
     {Down(NoConnector(Nic(2, {Manual("10.0.0.1")}, "Multiplexor")))},
     {{"DisableConnectorPresentCheck", "true"}},
     0,
     ""},

    // Addresses that are skipped on an adapter.
    {"UnusableIpv4AddressesAreSkipped",
     {Nic(2, {Manual("0.0.0.0"),
              [] {
                // The all-zero address, a duplicate and a transient address are all skipped, so
                // the fourth address is the first usable one.
                auto a = Manual("192.0.2.1");
                // Duplicate address detection found another holder of this address.
                a.dad_state = platform::DadState::kDuplicate;
                return a;
              }(),
              [] {
                auto a = Manual("192.0.2.2");
                // The transient flag alone is enough to skip an otherwise usable address.
                a.transient = true;
                return a;
              }(),
              Manual("192.0.2.3")})},
     {},
     0,
     "192.0.2.3"},
    {"UnusableIpv6AddressesAreSkipped",
     {Nic(2, {Slaac("::"),
              [] {
                auto a = Slaac("2001:db8::1a");
                // Tentative addresses are still being checked and are skipped, like "::".
                a.dad_state = platform::DadState::kTentative;
                return a;
              }(),
              [] {
                auto a = Slaac("2001:db8::1b");
                // Deprecated addresses are skipped as well.
                a.dad_state = platform::DadState::kDeprecated;
                return a;
              }(),
              [] {
                auto a = SlaacRandom("2001:db8::1c");
                // A random-host address that is not DNS-eligible is skipped, which leaves the last
                // SLAAC address.
                a.dns_eligible = false;
                return a;
              }(),
              Slaac("2001:db8::1d")})},
     {{"IpProtocolUsage", "IPv6"}},
     0,
     "2001:db8::1d"},
    {"AdapterWithOnlyUnusableAddressesIsPassedOver",
     {Nic(2, {[] {
            auto a = Manual("192.0.2.1");
            // The adapter's only address is tentative, so the whole adapter is passed over for the
            // next one.
            a.dad_state = platform::DadState::kTentative;
            return a;
          }()}),
      Nic(3, {Manual("192.0.2.9")})},
     {},
     0,
     "192.0.2.9"},

    // Preferred origin of IPv6 addresses.
    {"OriginDynamicPrefersDhcp",
     {Nic(2, {Slaac("2001:db8::a"), Manual("2001:db8::5", 64), Dhcp6("2001:db8::d")})},
     {{"IpProtocolUsage", "IPv6"}},
     0,
     "2001:db8::d"},
    {"OriginStaticPrefersManual",
     {Nic(2, {Slaac("2001:db8::a"), Manual("2001:db8::5", 64), Dhcp6("2001:db8::d")})},
     {{"IpProtocolUsage", "IPv6"}, {"IpOrigin", "static"}},
     0,
     "2001:db8::5"},
    {"OriginLocalPrefersRouterAdvertisement",
     {Nic(2, {Dhcp6("2001:db8::d"), SlaacRandom("2001:db8::b"), Slaac("2001:db8::a")})},
     {{"IpProtocolUsage", "IPv6"}, {"IpOrigin", "Local"}},
     0,
     "2001:db8::b"},
    {"OriginPermHostPrefersLinkLayerHostPart",
     {Nic(2, {Dhcp6("2001:db8::d"), SlaacRandom("2001:db8::b"), Slaac("2001:db8::a")})},
     {{"IpProtocolUsage", "IPv6"}, {"IpOrigin", "PermHost"}},
     0,
     "2001:db8::a"},
    {"OriginRandHostPrefersRandomHostPart",
     {Nic(2, {Dhcp6("2001:db8::d"), Slaac("2001:db8::a"), SlaacRandom("2001:db8::b")})},
     {{"IpProtocolUsage", "IPv6"}, {"IpOrigin", "RANDHOST"}},
     0,
     "2001:db8::b"},
    {"UnknownOriginTakesTheFirst",
     {Nic(2, {Slaac("2001:db8::a"), Dhcp6("2001:db8::d")})},
     {{"IpProtocolUsage", "IPv6"}, {"IpOrigin", "anything"}},
     0,
     "2001:db8::a"},
    {"NoAddressOfThePreferredOriginTakesTheFirstUsable",
     {Nic(2, {[] {
                // With no IpOrigin the DHCPv6 address is preferred, as OriginDynamicPrefersDhcp
                // shows. Here it is deprecated, so the first usable address in list order wins,
                // whatever its origin.
                auto a = Dhcp6("2001:db8::d");
                a.dad_state = platform::DadState::kDeprecated;
                return a;
              }(),
              Slaac("2001:db8::a"), SlaacRandom("2001:db8::b")})},
     {{"IpProtocolUsage", "IPv6"}},
     0,
     "2001:db8::a"},

    // Dual modes over adapters that have only one family.
    {"Dual6FallsBackOnTheLaterIpv6",
     {Nic(2, {Manual("10.0.0.2")}), Nic(3, {Slaac("2001:db8::3")})},
     {{"IpProtocolUsage", "Dual6"}},
     0,
     "2001:db8::3"},
    {"Dual4FallsBackOnTheFirstIpv4",
     {Nic(2, {Manual("10.0.0.2")}), Nic(3, {Slaac("2001:db8::3")})},
     {{"IpProtocolUsage", "Dual4"}},
     0,
     "10.0.0.2"},
    {"Dual6WithoutIpv6FallsBackOnIpv4",
     {Nic(2, {Manual("10.0.0.2")}), Nic(3, {Manual("10.0.0.3")})},
     {{"IpProtocolUsage", "Dual6"}},
     0,
     "10.0.0.2"},
    {"Dual4WithoutIpv4FallsBackOnIpv6",
     {Nic(2, {Slaac("2001:db8::2")}), Nic(3, {Slaac("2001:db8::3")})},
     {{"IpProtocolUsage", "Dual4"}},
     0,
     "2001:db8::2"},
    {"FallBackOfTheOtherFamilyDoesNotAnswerTheFamilyAsked",
     {Nic(2, {Slaac("2001:db8::2")})},
     {{"IpProtocolUsage", "Dual4"}},
     2,
     ""},
    {"DualModeGoesOnToAnAdapterWithBoth",
     {Nic(2, {Manual("10.0.0.2")}), Nic(3, {Manual("10.0.0.3"), Slaac("2001:db8::3")})},
     {{"IpProtocolUsage", "Dual4"}},
     2,
     "10.0.0.3"},

    // IPv4 subnet.
    {"SubnetPicksTheAdapterInIt",
     {Nic(2, {Manual("192.168.1.10")}), Nic(3, {Manual("10.20.5.5", 16)})},
     {{"IpPrefix", "10.20.0.0/16"}},
     0,
     "10.20.5.5"},
    {"SubnetPicksTheAddressInItOnTheAdapter",
     {Nic(2, {Manual("192.168.1.10"), Manual("10.20.5.5", 16)})},
     {{"IpPrefix", "10.20.0.0/16"}},
     0,
     "10.20.5.5"},
    {"SubnetWrittenWithHostBitsMatchesNothing",
     {Nic(2, {Manual("192.168.1.10")}), Nic(3, {Manual("10.20.1.1", 16)})},
     {{"IpPrefix", "10.20.1.1/16"}},
     0,
     ""},
    {"SubnetOfLengthZeroMatchesTheFirstAddress",
     {Nic(2, {Manual("192.168.1.10")})},
     {{"IpPrefix", "0.0.0.0/0"}},
     0,
     "192.168.1.10"},
    {"SubnetInDualModeAlsoTakesIpv6AndReturnsIt",
     {Nic(2, {Manual("192.168.1.10")}), Nic(3, {Manual("10.20.5.5", 16), Slaac("2001:db8::3")})},
     {{"IpPrefix", "10.20.0.0/16"}, {"IpProtocolUsage", "Dual4"}},
     0,
     "2001:db8::3"},
    {"SubnetIsIgnoredInIpv6Mode",
     {Nic(2, {Slaac("2001:db8::2")}), Nic(3, {Manual("10.20.5.5", 16), Slaac("2001:db8::3")})},
     {{"IpPrefix", "10.20.0.0/16"}, {"IpProtocolUsage", "IPv6"}},
     0,
     "2001:db8::2"},
    {"PrefixThatDoesNotParseIsIgnored",
     {Nic(2, {Manual("192.168.1.10")}), Nic(3, {Manual("10.20.5.5", 16)})},
     {{"IpPrefix", "10.0.0.0/40"}},
     0,
     "192.168.1.10"},
    {"NegativeLengthIsIgnored",
     {Nic(2, {Manual("192.168.1.10")})},
     {{"IpPrefix", "10.0.0.0/-8"}},
     0,
     "192.168.1.10"},

    // IPv6 prefix.
    {"Ipv6PrefixPicksTheAdapterWithIt",
     {DualNic(2), Nic(3, {Manual("10.0.0.3"), Slaac("2001:db8:2::3")})},
     {{"IpPrefix", "2001:db8:2::/64"}, {"IpProtocolUsage", "Dual4"}},
     2,
     "10.0.0.3"},
    {"Ipv6PrefixReturnsIpv6WhenAllowed",
     {DualNic(2), Nic(3, {Manual("10.0.0.3"), Slaac("2001:db8:2::3")})},
     {{"IpPrefix", "2001:db8:2::/64"}, {"IpProtocolUsage", "IPv6"}},
     0,
     "2001:db8:2::3"},
    {"Ipv6PrefixMatchesAHostPrefix",
     {DualNic(2), Nic(3, {Slaac("2001:db8:2::3")})},
     {{"IpPrefix", "2001:db8:2::3/128"}, {"IpProtocolUsage", "IPv6"}},
     0,
     "2001:db8:2::3"},
    {"Ipv6PrefixOfAnotherLengthMatchesNothing",
     {DualNic(2), Nic(3, {Slaac("2001:db8:2::3")})},
     {{"IpPrefix", "2001:db8:2::/48"}, {"IpProtocolUsage", "IPv6"}},
     0,
     ""},
    {"Ipv6PrefixIsIgnoredInIpv4Mode",
     {DualNic(2), Nic(3, {Manual("10.0.0.3"), Slaac("2001:db8:2::3")})},
     {{"IpPrefix", "2001:db8:2::/64"}},
     0,
     "192.168.1.10"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SelectionTest, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AddressTest, NothingFoundIsLoggedAsAnError) {
  UseAdapters({Down(DualNic(2))});
  // All adapters are down, so "" is returned and an error is logged.
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "");
  std::string log = LogText();
  // The entry trace shows the family asked for and the resolved mode, which is IPv4 when nothing
  // is set.
  EXPECT_NE(log.find("util::WinInet::GetIpAddressFiltered(): + (0): mode=IPv4"), std::string::npos);
  EXPECT_NE(log.find("ERROR pelu_xmlapi"), std::string::npos);
  EXPECT_NE(log.find("util::WinInet::GetInterfaceAddresses(): couldn't found address."),
            std::string::npos);
}

TEST_F(AddressTest, PrefixThatDoesNotParseIsLoggedWithTheMode) {
  UseAdapters({DualNic(2)});
  Set({{"IpPrefix", "10.0.0.0/40"}, {"IpProtocolUsage", "Dual6"}});
  // The bad prefix is dropped, and selection continues in Dual6 mode to return the IPv6 address.
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "2001:db8:1::10");
  EXPECT_NE(LogText().find("GetInterfaceAddressesInternal(): Configured subnet \"10.0.0.0/40\" "
                           "does not parse or is incompatible with addressing mode Dual6: "
                           "ignoring"),
            std::string::npos);
}

TEST_F(AddressTest, FailedAdapterListGivesNothing) {
  UseAdapters({DualNic(2)}, platform::kErrorNotEnoughMemory);
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "");
  std::string log = LogText();
  // A failed listing is reported twice: by the adapter listing with the error's text, and by its
  // caller with the error's number.
  EXPECT_NE(log.find("GetAllAdapters(): addrs: Out of heap"), std::string::npos);
  EXPECT_NE(log.find("GetInterfaceAddressesInternal(): Failed to get interface info: 8"),
            std::string::npos);
}

TEST_F(AddressTest, AdapterWhoseRowCannotBeReadIsPassedOver) {
  FakeAdapter unreadable = Nic(2, {Manual("10.0.0.2")});
  // has_entry false makes the row lookup for adapter 2 fail. The logged reason is the system's
  // missing-file text, and adapter 3 is used instead.
  unreadable.has_entry = false;
  UseAdapters({unreadable, Nic(3, {Manual("10.0.0.3")})});
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "10.0.0.3");
  EXPECT_NE(LogText().find("IsConnectorPresent(): Cannot get interface entry 2: The system "
                           "cannot find the file specified."),
            std::string::npos);
}

TEST_F(AddressTest, PolicyValueWinsOverTheSetting) {
  UseAdapters({DualNic(2)});
  Set({{"IpProtocolUsage", "IPv4"}});
  // The policy key holds IPv6 and beats the configuration key's IPv4.
  ASSERT_TRUE(CORE::corestring("IPv6").writeRegistry(
      "HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\IpProtocolUsage"));
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "2001:db8:1::10");
}

TEST_F(AddressTest, SettingsAreReadAtEveryCallButVirtualAdaptersOnce) {
  // bond0 has no connector, so it counts only if "bond" is a valid fragment.
  UseAdapters({NoConnector(Nic(3, {Manual("10.0.0.3")}, "bond0 (bond)")), DualNic(4)});
  // The first call reads and keeps the virtual-adapter list, which lacks "bond", so adapter 4
  // wins.
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "192.168.1.10") << "bond0 is not a valid one";
  Set({{"ValidVirtualAdapters", "bond"}});
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "192.168.1.10") << "the list read first is kept";
  Set({{"IpProtocolUsage", "IPv6"}});
  // Protocol usage is read at every call, so the switch to IPv6 takes effect at once.
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "2001:db8:1::10");
  ResetValidVirtualAdaptersForTest();
  Set({{"IpProtocolUsage", "IPv4"}});
  // After the reset the list is read again with "bond" in it, so the earlier adapter 3 now wins.
  EXPECT_EQ(GetIpAddressFiltered(nullptr, 0), "10.0.0.3");
}

TEST_F(AddressTest, GivenConfigIsUsedInsteadOfTheRegistry) {
  UseAdapters({DualNic(2)});
  Set({{"IpProtocolUsage", "IPv4"}});
  AddressConfig config;
  config.ip_protocol_usage = "IPv6";
  // The given config replaces the registry, so its IPv6 overrides the stored IPv4.
  EXPECT_EQ(GetIpAddressFiltered(&config, 0), "2001:db8:1::10");
}

TEST_F(AddressTest, InterfaceAddressesReportBothFamiliesAndTheirSource) {
  UseAdapters({DualNic(2), Nic(3, {Manual("10.20.5.5", 16), Slaac("2001:db8::3")})});
  AddressConfig config;
  config.ip_protocol_usage = "Dual4";
  platform::IpAddress ipv4;
  platform::IpAddress ipv6;
  // by_prefix starts true, so the false after the first call proves it is written.
  bool by_prefix = true;
  // In Dual4 with no prefix, both addresses come from the first counting adapter.
  ASSERT_TRUE(GetInterfaceAddressesInternal(config, &ipv4, &ipv6, &by_prefix));
  EXPECT_EQ(ipv4, Ip("192.168.1.10"));
  EXPECT_EQ(ipv6, Ip("2001:db8:1::10"));
  EXPECT_FALSE(by_prefix);

  // The prefix picks adapter 3 and its address in the subnet. The same adapter's IPv6 address is
  // reported too, and by_prefix says the prefix did the choosing.
  config.ip_prefix = "10.20.0.0/16";
  ASSERT_TRUE(GetInterfaceAddressesInternal(config, &ipv4, &ipv6, &by_prefix));
  EXPECT_EQ(ipv4, Ip("10.20.5.5"));
  EXPECT_EQ(ipv6, Ip("2001:db8::3"));
  EXPECT_TRUE(by_prefix);

  config.ip_prefix = "10.99.0.0/16";
  EXPECT_FALSE(GetInterfaceAddressesInternal(config, &ipv4, &ipv6, &by_prefix));
  EXPECT_FALSE(ipv4.IsSet()) << "outputs are cleared";
  EXPECT_FALSE(ipv6.IsSet());
}

TEST_F(AddressTest, InterfaceAddressesNeedBothOutputs) {
  UseAdapters({DualNic(2)});
  platform::IpAddress ipv4;
  // A null ipv6 output makes the call fail and log the invalid parameters.
  EXPECT_FALSE(GetInterfaceAddressesInternal(AddressConfig(), &ipv4, nullptr, nullptr));
  EXPECT_NE(LogText().find("GetInterfaceAddressesInternal(): Invalid parameters sockaddr4, "
                           "sockaddr6"),
            std::string::npos);
}

// The text, the family to parse it for, whether it parses, and the length expected when it does.
struct PrefixCase {
  const char* text;
  uint16_t family;
  bool parses;
  unsigned length;
};

TEST(ParsePrefixTest, AcceptsOnlyAnAddressAndADecimalLength) {
  const PrefixCase kCases[] = {
      {"10.20.0.0/16", platform::kAfInet, true, 16},
      {"10.20.1.1/16", platform::kAfInet, true, 16},
      {"0.0.0.0/0", platform::kAfInet, true, 0},
      {"10.0.0.0/32", platform::kAfInet, true, 32},
      {"10.0.0.0/33", platform::kAfInet, false, 0},
      {"10.0.0.0/40", platform::kAfInet, false, 0},
      {"10.0.0.0/-8", platform::kAfInet, false, 0},
      {"10.0.0.0/+8", platform::kAfInet, false, 0},
      {"10.0.0.0/ 8", platform::kAfInet, false, 0},
      {"10.0.0.0/8 ", platform::kAfInet, false, 0},
      {"10.0.0.0/8x", platform::kAfInet, false, 0},
      {"10.0.0.0/99999999999", platform::kAfInet, false, 0},
      {"10.0.0.0/", platform::kAfInet, false, 0},
      {"10.0.0.0", platform::kAfInet, false, 0},
      {"/8", platform::kAfInet, false, 0},
      {"10.0.0/8", platform::kAfInet, false, 0},
      {"2001:db8::/64", platform::kAfInet, false, 0},
      {"2001:db8::/64", platform::kAfInet6, true, 64},
      {"2001:db8::/128", platform::kAfInet6, true, 128},
      {"2001:db8::/129", platform::kAfInet6, false, 0},
      {"fe80::1%2/64", platform::kAfInet6, false, 0},
      {"10.0.0.0/8", platform::kAfInet6, false, 0},
  };
  for (const PrefixCase& c : kCases) {
    ConfiguredPrefix prefix;
    EXPECT_EQ(ParsePrefix(c.text, c.family, &prefix), c.parses) << c.text;
    if (c.parses) {
      EXPECT_EQ(prefix.length, c.length) << c.text;
      // The parsed address is compared with the text before '/', so it is kept as written, host
      // bits included.
      EXPECT_EQ(prefix.address, Ip(std::string(c.text).substr(0, std::string(c.text).find('/'))));
    }
  }
}

TEST(SplitAdapterFragmentsTest, TrimsAndDropsEmptyItems) {
  EXPECT_EQ(SplitAdapterFragments(""), std::vector<std::string>());
  // Items that are only whitespace, including tab, CR and LF, are dropped.
  EXPECT_EQ(SplitAdapterFragments(" ; \t;\r\n"), std::vector<std::string>());
  EXPECT_EQ(SplitAdapterFragments("Multiplexor"), std::vector<std::string>({"Multiplexor"}));
  // Inner spaces are kept ("a b"), and the empty item between ";;" is dropped.
  EXPECT_EQ(SplitAdapterFragments(" a b ;\tc\r\n;;d"), std::vector<std::string>({"a b", "c", "d"}));
}

}  // namespace
}  // namespace xmlapi::testing
