/*
 * Tests the entitlement decisions: `CheckEntitlement` for the session-host desktop and for
 * published applications, `IsEntitledBySecurityDescriptor` on SDDL strings, and the cached Remote
 * Desktop Session Host role check. Each parameterized case describes a machine (role fact, OS
 * major version, domain and application settings, plus registry values). `Install` writes that
 * machine into a fresh in-memory registry and the process settings before asking for a decision.
 * Some cases also require a specific log line, and the final tests check both log output and that
 * the role answer is computed once and shared across calls and threads.
 */
#include "xmlapi/launch/entitlement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/accounts.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/framework/process_settings.h"

namespace xmlapi {
namespace {

constexpr const char* kUser = "S-1-5-21-1-2-3-1001";
constexpr const char* kUserGroup = "S-1-5-21-1-2-3-513";
constexpr const char* kOther = "S-1-5-21-1-2-3-2000";

// The SIDs presented as the user's token groups. `kOther` is deliberately absent, so ACEs naming
// it never match.
const std::vector<CORE::corestring> kUserSids = {kUser, "S-1-1-0", "S-1-5-11", kUserGroup};

// Carries owner and group parts before the DACL, showing that those parts do not affect the allow
// decision.
const std::string kAllowUser = std::string("O:SYG:SYD:(A;;GA;;;") + kUser + ")";
const std::string kAllowOther = std::string("D:(A;;GA;;;") + kOther + ")";
const std::string kDenyUserAllowOther =
    std::string("D:(D;;GA;;;") + kUser + ")(A;;GA;;;" + kOther + ")";

// The registry value naming the active collection. `Collection` sets it to `Sales`, matching the
// farm key below.
constexpr const char* kCollectionName =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\ClusterSettings\\"
    "SessionDirectoryClusterName";
const std::string kFarm =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\"
    "CentralPublishedResources\\PublishedFarms\\Sales\\";
const std::string kAllowList =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\";
const std::string kDesktop = kAllowList + "RemoteDesktops\\TSRemoteDesktop\\";
const std::string kCalc = kAllowList + "Applications\\calc\\";
const std::string kFarmCalc = kFarm + "Applications\\calc\\";

using Values = std::vector<std::pair<std::string, std::string>>;

// The machine and the publishing data of one case.
struct Machine {
  bool rdsh = true;
  bool domain_joined = true;
  const char* os_major = "10";
  bool apps_enabled = true;
  Values registry = {};
};

struct EntitlementCase {
  const char* name;
  Machine machine;
  const char* app_key;  // "" for the desktop
  bool entitled;
  // When left empty, `Decides` skips the log check.
  const char* log_line = "";  // a line the decision must leave in the log, when not empty
};

void PrintTo(const EntitlementCase& c, std::ostream* os) { *os << c.name; }

class EntitlementTest : public ::testing::TestWithParam<EntitlementCase> {
 protected:
  void SetUp() override {
    // Each case starts from an empty registry and a cleared role cache, because `Install` writes
    // the role fact that the cache would otherwise keep.
    platform::SetRegistry(platform::NewMemoryRegistry());
    ResetRemoteDesktopSessionHostForTest();
  }
  // Restores default process settings so a case's domain and application flags do not carry over.
  void TearDown() override { SetSettings(ProcessSettings{}); }

  static void Write(const std::string& path, const std::string& value) {
    ASSERT_TRUE(CORE::corestring(value).writeRegistry(path)) << path;
  }

  static void Install(const Machine& machine) {
    Write(std::string(platform::kMachineFactsKey) + "\\RemoteDesktopSessionHost",
          machine.rdsh ? "true" : "false");
    Write(std::string(platform::kMachineFactsKey) + "\\OsMajorVersion", machine.os_major);
    ProcessSettings settings;
    settings.domain_joined = machine.domain_joined;
    settings.apps_enabled = machine.apps_enabled;
    SetSettings(settings);
    // Registry values are written after the machine facts, in table order.
    for (const auto& [path, value] : machine.registry) Write(path, value);
  }
};

TEST_P(EntitlementTest, Decides) {
  const EntitlementCase& c = GetParam();
  Install(c.machine);
  testing::LogCapture log;
  // `kUserSids` is passed for every case, so only the machine and registry differ between rows.
  EXPECT_EQ(c.entitled, CheckEntitlement(kUserSids, c.app_key));
  if (*c.log_line != '\0') {
    EXPECT_TRUE(log.Contains(c.log_line)) << log.Text();
  }
}

// A collection named "Sales" whose descriptor is `descriptor`.
Values Collection(const std::string& descriptor) {
  return {{kCollectionName, "Sales"}, {kFarm + "SecurityDescriptor", descriptor}};
}

Values Join(Values a, const Values& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Values kDesktopOffered = {{kDesktop + "ShowInTSWA", "1"}};
const Values kCalcOffered = {{kCalc + "ShowInTSWA", "true"}, {kCalc + "Name", "Calculator"}};
const Values kCalcInSales = {{kFarmCalc + "ShowInPortal", "1"}};

// The desktop rows show the rules. A machine that is not a session host, or a workgroup machine at
// OS major 10, is entitled outright. A workgroup machine below 10 is refused. Otherwise the
// desktop must be offered with `ShowInTSWA`, and its descriptor, if any, must allow one of the
// user's SIDs. A collection whose descriptor leaves the user out refuses the desktop even on a
// workgroup machine that is not a session host.
INSTANTIATE_TEST_SUITE_P(
    DesktopEntitlement, EntitlementTest,
    ::testing::Values(
        EntitlementCase{"NotASessionHost", {.rdsh = false}, "", true},
        EntitlementCase{"WorkgroupAtLevel10", {.domain_joined = false}, "", true},
        EntitlementCase{"WorkgroupBelowLevel10",
                        {.domain_joined = false, .os_major = "6"},
                        "",
                        false,
                        "User is not entitled to the desktop as it is not marked as being "
                        "available through RD Web Access"},
        EntitlementCase{"NotOffered", {}, "", false},
        EntitlementCase{"OfferedToAll",
                        {.registry = kDesktopOffered},
                        "",
                        true,
                        "User is entitled to Desktop as it is available to all users"},
        EntitlementCase{
            "OfferedToTheUser",
            {.registry = Join(kDesktopOffered, {{kDesktop + "SecurityDescriptor", kAllowUser}})},
            "",
            true,
            "User is entitled based on SID S-1-5-21-1-2-3-1001"},
        EntitlementCase{"OfferedToAGroupOfTheUser",
                        {.registry = Join(kDesktopOffered,
                                          {{kDesktop + "SecurityDescriptor", "D:(A;;GA;;;AU)"}})},
                        "",
                        true},
        EntitlementCase{
            "OfferedToSomeoneElse",
            {.registry = Join(kDesktopOffered, {{kDesktop + "SecurityDescriptor", kAllowOther}})},
            "",
            false,
            "User is not entitled to Desktop"},
        EntitlementCase{"UserOnlyInADenyAce",
                        {.registry = Join(kDesktopOffered, {{kDesktop + "SecurityDescriptor",
                                                             kDenyUserAllowOther}})},
                        "",
                        false},
        EntitlementCase{
            "UndecodableDescriptor",
            {.registry = Join(kDesktopOffered, {{kDesktop + "SecurityDescriptor", "D:(A;;GA;;;"}})},
            "",
            false,
            "Failed to decode Security descriptor - The access control list (ACL) "
            "structure is invalid."},
        EntitlementCase{"NullDacl",
                        {.registry = Join(kDesktopOffered, {{kDesktop + "SecurityDescriptor",
                                                             "D:NO_ACCESS_CONTROL"}})},
                        "",
                        false,
                        "Security descriptor has a null DACL"},
        EntitlementCase{"CollectionAdmitsTheUser",
                        {.registry = Collection(kAllowUser)},
                        "",
                        true,
                        "Active collection name is \"Sales\""},
        EntitlementCase{"CollectionOpenToAll", {.registry = Collection("")}, "", true},
        EntitlementCase{"CollectionLeavesTheUserOut",
                        {.registry = Join(Collection(kAllowOther), kDesktopOffered)},
                        "",
                        false,
                        "User is not authorised to access collection \"Sales\""},
        EntitlementCase{
            "CollectionLeavesTheUserOutOnAnyMachine",
            {.rdsh = false, .domain_joined = false, .registry = Collection(kAllowOther)},
            "",
            false}),
    [](const auto& info) { return std::string(info.param.name); });

// The application rows show the rules. The machine must be a session host with applications
// enabled, and the application's key must be offered (`ShowInTSWA` may read `1` or `true`). When a
// collection is active, the farm's own application entry must set `ShowInPortal`, and its
// descriptor is consulted rather than the allow-list descriptor. A missing key logs the name as
// `Unknown`.
INSTANTIATE_TEST_SUITE_P(
    ApplicationEntitlement, EntitlementTest,
    ::testing::Values(
        EntitlementCase{
            "NotASessionHost", {.rdsh = false, .registry = kCalcOffered}, "calc", false},
        EntitlementCase{"ApplicationsDisabled",
                        {.apps_enabled = false, .registry = kCalcOffered},
                        "calc",
                        false},
        EntitlementCase{"NotOffered",
                        {.registry = {{kCalc + "Name", "Calculator"}}},
                        "calc",
                        false,
                        "User is not entitled to Application calc as it is not marked as being "
                        "available through RD Web Access"},
        EntitlementCase{"Unpublished",
                        {},
                        "calc",
                        false,
                        "Looking at entitlements for Application calc (Unknown)"},
        EntitlementCase{"OfferedToAll",
                        {.registry = kCalcOffered},
                        "calc",
                        true,
                        "Looking at entitlements for Application calc (Calculator)"},
        EntitlementCase{
            "OfferedToTheUser",
            {.registry = Join(kCalcOffered, {{kCalc + "SecurityDescriptor", kAllowUser}})},
            "calc",
            true},
        EntitlementCase{
            "OfferedToSomeoneElse",
            {.registry = Join(kCalcOffered, {{kCalc + "SecurityDescriptor", kAllowOther}})},
            "calc",
            false,
            "User is not entitled to calc"},
        EntitlementCase{"NotInTheCollectionsPortal",
                        {.registry = Join(Collection(""), kCalcOffered)},
                        "calc",
                        false,
                        "User is not entitled to Application calc as it is not marked as being "
                        "available through RD Web Access in collection Sales"},
        EntitlementCase{"CollectionDescriptorDecides",
                        {.registry = Join(Join(Collection(""), kCalcInSales),
                                          {{kFarmCalc + "SecurityDescriptor", kAllowOther},
                                           {kCalc + "SecurityDescriptor", kAllowUser}})},
                        "calc",
                        false},
        EntitlementCase{"OfferedInTheCollection",
                        {.registry = Join(Join(Collection(kAllowUser), kCalcInSales),
                                          {{kFarmCalc + "SecurityDescriptor", kAllowUser}})},
                        "calc",
                        true},
        EntitlementCase{"CollectionLeavesTheUserOut",
                        {.registry = Join(Collection(kAllowOther), kCalcInSales)},
                        "calc",
                        false},
        // A key with a backslash would read another key's values; here "calc\x" would reach
        // values below calc.
        EntitlementCase{"KeyReachingIntoAnotherKey",
                        {.registry = Join(kCalcOffered, {{kCalc + "x\\ShowInTSWA", "1"}})},
                        "calc\\x",
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

struct DescriptorCase {
  const char* name;
  std::string sddl;
  bool entitled;
};

void PrintTo(const DescriptorCase& c, std::ostream* os) { *os << c.sddl; }

class DescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTest, GrantsThroughAnAllowAceOnly) {
  // Only access-allowed ACEs can grant: deny ACEs and object ACEs never do, and a SID must match
  // one of `kUserSids` in full.
  EXPECT_EQ(GetParam().entitled, IsEntitledBySecurityDescriptor(kUserSids, GetParam().sddl));
}

// An empty string grants access, but a descriptor with an empty, missing or null DACL refuses it,
// as does one that fails to decode. A SID with an extra trailing digit must not match by prefix.
INSTANTIATE_TEST_SUITE_P(
    SecurityDescriptors, DescriptorTest,
    ::testing::Values(
        DescriptorCase{"Empty", "", true},
        DescriptorCase{"UserAfterOthers",
                       std::string("D:(A;;GA;;;") + kOther + ")(A;;GR;;;" + kUserGroup + ")", true},
        DescriptorCase{"Alias", "D:PAI(A;;GA;;;WD)", true},
        DescriptorCase{"InheritedAce", std::string("D:AI(A;ID;GA;;;") + kUser + ")", true},
        DescriptorCase{"DenyOnly", std::string("D:(D;;GA;;;") + kUser + ")", false},
        DescriptorCase{
            "ObjectAllowAce",
            std::string("D:(OA;;CR;ab721a53-1e2f-11d0-9819-00aa0040529b;;") + kUser + ")", false},
        DescriptorCase{"SidThatOnlyStartsLikeTheUsers", std::string("D:(A;;GA;;;") + kUser + "0)",
                       false},
        // Owners and groups named by aliases of the machine's own accounts or of fixed
        // identities do not stand in the way of the ACEs.
        DescriptorCase{"OwnedByTheMachinesAdministrator",
                       std::string("O:LAG:LGD:(A;;GA;;;") + kUser + ")", true},
        DescriptorCase{"OwnedByAssertedIdentities",
                       std::string("O:ASG:SSD:(A;;GA;;;") + kUser + ")", true},
        DescriptorCase{"OwnedByUserModeDrivers",
                       std::string("O:UDG:UDD:(A;;GR;;;UD)(A;;GA;;;") + kUserGroup + ")", true},
        DescriptorCase{"AllowsOnlyTheMachinesGuest", "D:(A;;GA;;;LG)(A;;GA;;;AS)", false},
        DescriptorCase{"EmptyDacl", "D:", false}, DescriptorCase{"NoDacl", "O:BAG:BA", false},
        DescriptorCase{"NullDacl", "D:NO_ACCESS_CONTROL", false},
        DescriptorCase{"Undecodable", "D:(A;;GA;;;XX)", false}),
    [](const auto& info) { return std::string(info.param.name); });

// "LA" names the Administrator of this machine: the RID 500 under the machine's own SID.
TEST(MachineAliasEntitlementTest, TheMachinesAdministratorIsNamedByItsAlias) {
  // The in-memory accounts supply a machine SID, so `LA` resolves to that SID with `-500`
  // appended, as the first holder below does.
  platform::SetAccounts(platform::NewMemoryAccounts());
  std::string machine_sid;
  ASSERT_EQ(platform::AccountsService().GetMachineSid(&machine_sid), 0u);
  const std::vector<CORE::corestring> administrator = {machine_sid + "-500", "S-1-1-0"};
  EXPECT_TRUE(IsEntitledBySecurityDescriptor(administrator, "O:LAG:LAD:(A;;GA;;;LA)"));
  EXPECT_FALSE(IsEntitledBySecurityDescriptor(administrator, "O:LAG:LAD:(A;;GA;;;LG)"));
  // `kUserSids` lacks the machine's RID 500 SID, so the same descriptor refuses the ordinary user.
  EXPECT_FALSE(IsEntitledBySecurityDescriptor(kUserSids, "O:LAG:LAD:(A;;GA;;;LA)"));
  // Clears the account service so later tests do not resolve aliases against this one.
  platform::SetAccounts(nullptr);
}

// The deny ACE is skipped without comparisons. The `kOther` ACE is compared against all four user
// SIDs without a match. The last ACE matches at the third SID, `S-1-5-11`, which stops the search.
// That gives 4 + 3 = 7 comparisons, the `size() + 3` below.
TEST(EntitlementLogTest, NamesEveryAceAndEverySidItCompares) {
  testing::LogCapture log;
  ASSERT_TRUE(IsEntitledBySecurityDescriptor(
      kUserSids, std::string("D:(D;;GA;;;AN)(A;;GA;;;") + kOther + ")(A;;GA;;;AU)"));
  EXPECT_TRUE(log.Contains("Ace count is 3"));
  EXPECT_TRUE(log.InOrder("Got ace 0", "Got ace 1"));
  EXPECT_FALSE(log.Contains("SID is S-1-5-7"));  // the deny ACE is passed over
  EXPECT_TRUE(log.Contains("AceType ACCESS_ALLOWED_ACE_TYPE - SID is " + std::string(kOther)));
  EXPECT_EQ(kUserSids.size() + 3, log.Count("Looking at user's Token Groups SID"));
  EXPECT_TRUE(log.Contains("User is entitled based on SID S-1-5-11"));
}

// The first call reads the role fact and caches it: rewriting the fact to false changes nothing
// until the cache is reset. Each evaluation logs exactly once.
TEST(RemoteDesktopSessionHostTest, AsksOnceAndLogsOnce) {
  platform::SetRegistry(platform::NewMemoryRegistry());
  const std::string role = std::string(platform::kMachineFactsKey) + "\\RemoteDesktopSessionHost";
  ASSERT_TRUE(CORE::corestring("true").writeRegistry(role));
  ResetRemoteDesktopSessionHostForTest();
  testing::LogCapture log;

  EXPECT_TRUE(IsRemoteDesktopSessionHost());
  ASSERT_TRUE(CORE::corestring("false").writeRegistry(role));
  EXPECT_TRUE(IsRemoteDesktopSessionHost());
  EXPECT_EQ(1u, log.Count("Remote Desktop Session Host role is installed."));

  ResetRemoteDesktopSessionHostForTest();
  EXPECT_FALSE(IsRemoteDesktopSessionHost());
  EXPECT_EQ(1u, log.Count("Remote Desktop Session Host role is not installed."));
}

// Eight threads race on an empty cache. All must see `true`, and the single log line shows the
// fact was evaluated only once.
TEST(RemoteDesktopSessionHostTest, ThreadsAskingAtOnceShareOneAnswer) {
  platform::SetRegistry(platform::NewMemoryRegistry());
  ASSERT_TRUE(CORE::corestring("true").writeRegistry(std::string(platform::kMachineFactsKey) +
                                                     "\\RemoteDesktopSessionHost"));
  ResetRemoteDesktopSessionHostForTest();
  testing::LogCapture log;
  std::atomic<int> hosts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] { hosts += IsRemoteDesktopSessionHost() ? 1 : 0; });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(8, hosts.load());
  EXPECT_EQ(1u, log.Count("Remote Desktop Session Host role is installed."));
}

}  // namespace
}  // namespace xmlapi
