// How the Linux walk turns kernel address records and sysfs facts into adapter records.
#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <net/if.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "address_origin.h"
#include "fake_network_adapters.h"
#include "sysfs_interface.h"

namespace xmlapi::testing {
namespace {

using platform::DadState;
using platform::PrefixOrigin;
using platform::SuffixOrigin;
using platform::internal::DescribeAddress;
using platform::internal::KernelAddress;

// The hardware address given to DescribeAddress and IsEui64HostPart. The link-layer cases embed it
// with the 02 byte flipped to 00 and ff:fe inserted in the middle, which gives the host part
// ::fc:ff:fe00:1.
const std::vector<uint8_t> kMac = {0x02, 0xfc, 0x00, 0x00, 0x00, 0x01};

// Used as the record's proto in the router-advertisement cases below.
constexpr uint8_t kProtoRa = 2;
// Set alone in the SlaacStablePrivacy case, where it yields a random suffix even though proto
// matches the MAC-derived cases.
constexpr uint32_t kStablePrivacy = 0x800;

// One table row: the kernel record's inputs (address, prefix length, flags, proto) and the fields
// DescribeAddress is expected to produce from them.
struct OriginCase {
  const char* name;
  const char* address;
  uint8_t prefix_length;
  uint32_t flags;
  uint8_t proto;
  PrefixOrigin prefix;
  SuffixOrigin suffix;
  DadState dad;
  bool dns_eligible;
};

class OriginTest : public ::testing::TestWithParam<OriginCase> {};

// Builds a kernel record on a fixed interface index. Address and length must pass through
// unchanged, and no case may come out transient.
TEST_P(OriginTest, DescribesTheAddress) {
  const OriginCase& c = GetParam();
  KernelAddress k;
  k.index = 4;
  k.address = Ip(c.address);
  k.prefix_length = c.prefix_length;
  k.flags = c.flags;
  k.proto = c.proto;
  platform::UnicastAddress a = DescribeAddress(k, kMac);
  EXPECT_EQ(a.address, k.address);
  EXPECT_EQ(a.prefix_length, c.prefix_length);
  EXPECT_EQ(a.prefix_origin, c.prefix);
  EXPECT_EQ(a.suffix_origin, c.suffix);
  EXPECT_EQ(a.dad_state, c.dad);
  EXPECT_EQ(a.dns_eligible, c.dns_eligible);
  EXPECT_FALSE(a.transient);
}

// Non-permanent IPv4 counts as leased. A non-permanent IPv6 /128 counts as DHCP. The 169.254, fe80
// and temporary addresses are not DNS-eligible. The same MAC-derived address is router-advertised
// with or without proto. Tentative, DAD-failed and deprecated flags set only the DAD state.
const OriginCase kOriginCases[] = {
    {"StaticIpv4", "192.0.2.2", 24, IFA_F_PERMANENT, 0, PrefixOrigin::kManual,
     SuffixOrigin::kManual, DadState::kPreferred, true},
    {"LeasedIpv4", "192.0.2.2", 24, 0, 0, PrefixOrigin::kDhcp, SuffixOrigin::kDhcp,
     DadState::kPreferred, true},
    {"AutoconfiguredIpv4", "169.254.7.7", 16, IFA_F_PERMANENT, 0, PrefixOrigin::kWellKnown,
     SuffixOrigin::kRandom, DadState::kPreferred, false},
    {"Loopback", "::1", 128, IFA_F_PERMANENT, 1, PrefixOrigin::kWellKnown, SuffixOrigin::kWellKnown,
     DadState::kPreferred, true},
    {"StaticIpv6", "fd00::2", 64, IFA_F_PERMANENT | IFA_F_NODAD, 0, PrefixOrigin::kManual,
     SuffixOrigin::kManual, DadState::kPreferred, true},
    {"LinkLocalFromMac", "fe80::fc:ff:fe00:1", 64, IFA_F_PERMANENT, 3, PrefixOrigin::kWellKnown,
     SuffixOrigin::kLinkLayerAddress, DadState::kPreferred, false},
    {"SlaacFromMacWithProto", "2001:db8::fc:ff:fe00:1", 64, IFA_F_MANAGETEMPADDR, kProtoRa,
     PrefixOrigin::kRouterAdvertisement, SuffixOrigin::kLinkLayerAddress, DadState::kPreferred,
     true},
    {"SlaacFromMacOnOlderKernels", "2001:db8::fc:ff:fe00:1", 64, 0, 0,
     PrefixOrigin::kRouterAdvertisement, SuffixOrigin::kLinkLayerAddress, DadState::kPreferred,
     true},
    {"SlaacStablePrivacy", "2001:db8::1234:5678:9abc:def0", 64, kStablePrivacy, kProtoRa,
     PrefixOrigin::kRouterAdvertisement, SuffixOrigin::kRandom, DadState::kPreferred, true},
    {"Temporary", "2001:db8::4321:8765:cba9:fed0", 64, IFA_F_TEMPORARY, 0,
     PrefixOrigin::kRouterAdvertisement, SuffixOrigin::kRandom, DadState::kPreferred, false},
    {"LeasedIpv6", "2001:db8::77", 128, 0, 0, PrefixOrigin::kDhcp, SuffixOrigin::kDhcp,
     DadState::kPreferred, true},
    {"Tentative", "2001:db8::fc:ff:fe00:1", 64, IFA_F_TENTATIVE, kProtoRa,
     PrefixOrigin::kRouterAdvertisement, SuffixOrigin::kLinkLayerAddress, DadState::kTentative,
     true},
    {"DadFailed", "fd00::2", 64, IFA_F_PERMANENT | IFA_F_TENTATIVE | IFA_F_DADFAILED, 0,
     PrefixOrigin::kManual, SuffixOrigin::kManual, DadState::kDuplicate, true},
    {"Deprecated", "2001:db8::fc:ff:fe00:1", 64, IFA_F_DEPRECATED, kProtoRa,
     PrefixOrigin::kRouterAdvertisement, SuffixOrigin::kLinkLayerAddress, DadState::kDeprecated,
     true},
};

// Each case's name becomes its test name, so names must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, OriginTest, ::testing::ValuesIn(kOriginCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the fe80 form matches. A host part with the byte left as 02, zeros in place of ff, an empty
// hardware address or an IPv4 address must all fail.
TEST(Eui64Test, NeedsTheFlippedBitAndTheFillerBytes) {
  using platform::internal::IsEui64HostPart;
  EXPECT_TRUE(IsEui64HostPart(Ip("fe80::fc:ff:fe00:1"), kMac));
  EXPECT_FALSE(IsEui64HostPart(Ip("fe80::2fc:ff:fe00:1"), kMac)) << "bit not inverted";
  EXPECT_FALSE(IsEui64HostPart(Ip("fe80::fc:0:fe00:1"), kMac)) << "no ff:fe";
  EXPECT_FALSE(IsEui64HostPart(Ip("fe80::fc:ff:fe00:1"), {})) << "no hardware address";
  EXPECT_FALSE(IsEui64HostPart(Ip("10.0.0.1"), kMac));
}

// A small sysfs tree: one wired device, one wireless device, one software bond.
class SysfsTest : public ::testing::Test {
 protected:
  // Builds a tree under the test temp directory, named per process, after removing leftovers. eth0
  // gets a driver link to e1000e, wlan0 gets a wireless directory, bond0 gets no carrier file but
  // a uevent with its DEVTYPE, and lo gets type 772.
  void SetUp() override {
    root_ = std::filesystem::path(::testing::TempDir()) / ("sysfs_" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    Interface("eth0", "1", "up", "1");
    std::filesystem::create_directories(root_ / "drivers" / "e1000e");
    std::filesystem::create_directories(root_ / "eth0" / "device");
    std::filesystem::create_directory_symlink(root_ / "drivers" / "e1000e",
                                              root_ / "eth0" / "device" / "driver");
    Interface("wlan0", "1", "dormant", "0");
    std::filesystem::create_directories(root_ / "wlan0" / "wireless");
    std::filesystem::create_directories(root_ / "wlan0" / "device");
    Interface("bond0", "1", "unknown", "");
    Write(root_ / "bond0" / "uevent", "INTERFACE=bond0\nDEVTYPE=bond\n");
    Interface("lo", "772", "unknown", "1");
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // Values are written with a trailing newline. An empty carrier leaves the carrier file absent,
  // which the reader must treat as no link.
  void Interface(const std::string& name, const std::string& type, const std::string& state,
                 const std::string& carrier) {
    std::filesystem::create_directories(root_ / name);
    Write(root_ / name / "type", type + "\n");
    Write(root_ / name / "operstate", state + "\n");
    if (!carrier.empty()) Write(root_ / name / "carrier", carrier + "\n");
  }
  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }

  std::filesystem::path root_;
};

// The description is the name followed by the driver, or for a bond its DEVTYPE, in parentheses,
// or just the name when neither exists. An unknown operstate counts as up only with IFF_RUNNING. A
// missing interface yields kOther and kUnknown.
TEST_F(SysfsTest, ReadsTypeStateLinkAndDescription) {
  using platform::IfType;
  using platform::OperStatus;
  using platform::internal::ReadSysfsInterface;
  auto eth = ReadSysfsInterface(root_, "eth0", IFF_UP | IFF_RUNNING);
  EXPECT_EQ(eth.type, IfType::kEthernet);
  EXPECT_EQ(eth.oper_status, OperStatus::kUp);
  EXPECT_TRUE(eth.carrier);
  EXPECT_TRUE(eth.physical);
  EXPECT_EQ(eth.description, "eth0 (e1000e)");

  auto wlan = ReadSysfsInterface(root_, "wlan0", IFF_UP);
  EXPECT_EQ(wlan.type, IfType::kIeee80211);
  EXPECT_EQ(wlan.oper_status, OperStatus::kDormant);
  EXPECT_FALSE(wlan.carrier);
  EXPECT_EQ(wlan.description, "wlan0");

  auto bond_up = ReadSysfsInterface(root_, "bond0", IFF_UP | IFF_RUNNING);
  EXPECT_EQ(bond_up.oper_status, OperStatus::kUp) << "unknown state of a running interface";
  EXPECT_FALSE(bond_up.physical);
  EXPECT_FALSE(bond_up.carrier) << "carrier unreadable";
  EXPECT_EQ(bond_up.description, "bond0 (bond)");
  EXPECT_EQ(ReadSysfsInterface(root_, "bond0", IFF_UP).oper_status, OperStatus::kUnknown);

  // Type 772 must map to software loopback.
  EXPECT_EQ(ReadSysfsInterface(root_, "lo", IFF_UP | IFF_RUNNING).type, IfType::kSoftwareLoopback);
  auto gone = ReadSysfsInterface(root_, "gone0", 0);
  EXPECT_EQ(gone.type, IfType::kOther);
  EXPECT_EQ(gone.oper_status, OperStatus::kUnknown);
}

}  // namespace
}  // namespace xmlapi::testing
