/*
 * Exercises the platform Accounts store, which resolves logons, account and group lookups, token
 * group lists and local group membership for a machine named through the registry. Most tests use
 * an in-memory database filled in SetUp with one account for each logon outcome, and record each
 * account's SID by name so results can be checked against it. Tokens returned by LogonUser carry
 * the user SID and an ordered group list, and CheckTokenMembership reads only that list. The
 * state-file tests open the same directory twice to check that a second connection sees the first
 * one's writes, and that RIDs stay unique when many threads use both connections. Password hashing
 * is made cheap through SetPasswordHashCostForTesting and set back to 0 afterwards.
 */
#include "platform/accounts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "platform/error.h"
#include "platform/registry.h"
#include "platform/state_db.h"

// The cases name only the fields of NewAccount they set; g++ 12 warns about designated
// initializers that leave the others to their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Written as ComputerName in SetUp. Machine accounts report it as their domain, and logons accept
// it in any case ("hosta").
constexpr char kMachine[] = "HOSTA";
constexpr char kPlatformKey[] = "HKLM\\SYSTEM\\Platform";

// Keeps the token's group order, so ElementsAre also checks the order in which LogonUser builds
// the groups.
std::vector<std::string> GroupSids(const Token& token) {
  std::vector<std::string> sids;
  for (const TokenGroup& group : token.groups) sids.push_back(group.sid);
  return sids;
}

// The SID less its last sub-authority.
std::string DomainOf(const std::string& sid) { return sid.substr(0, sid.rfind('-')); }

// A machine "HOSTA" with accounts covering every logon outcome. Hashing is cheap here only
// through the test hook.
class AccountsTest : public ::testing::Test {
 protected:
  // Set once for the whole suite, since every Add hashes a password; TearDownTestSuite sets it
  // back to 0.
  static void SetUpTestSuite() { SetPasswordHashCostForTesting(1); }
  static void TearDownTestSuite() { SetPasswordHashCostForTesting(0); }

  void SetUp() override {
    // Each test gets a fresh registry, so a rename in one test cannot reach another.
    SetRegistry(NewMemoryRegistry());
    Registry().SetValue(kPlatformKey, "ComputerName", RegValue::Sz("", kMachine));
    accounts_ = NewMemoryAccounts();
    ASSERT_NE(accounts_, nullptr);
    // The accounts cover every logon outcome. hank carries all three marks, and LogonOutcomes
    // shows that disabled wins. nopass has no password at all, so even an empty password fails.
    Add({.name = "alice", .password = "Correct1", .full_name = "Alice A"});
    Add({.name = "bob", .password = "Correct1", .disabled = true});
    Add({.name = "carol", .password = "Correct1", .must_change_password = true});
    Add({.name = "dave", .password = "Correct1", .password_expired = true});
    // erin lives in OTHER and gets that domain's SID, which differs from the machine's.
    Add({.domain = "OTHER", .name = "erin", .password = "Correct1"});
    Add({.name = "frank", .password = "Correct1", .upn = "frank@example.test"});
    // A cloud account gets an S-1-12-1 SID and the AzureAD domain (see CloudAccount).
    Add({.name = "gina", .password = "Correct1", .upn = "gina@contoso.test", .cloud = true});
    Add({.name = "hank",
         .password = "Correct1",
         .must_change_password = true,
         .password_expired = true,
         .disabled = true});
    Add({.name = "nopass"});
  }

  // Replacing the registry again keeps HOSTA from reaching suites that run later.
  void TearDown() override { SetRegistry(NewMemoryRegistry()); }

  // The map is keyed by name alone; that works because no two accounts in SetUp share a name. An
  // ASSERT failure inside this void helper only returns from Add, not from the test.
  void Add(NewAccount account) {
    std::string sid;
    ASSERT_EQ(accounts_->AddAccount(account, &sid), kErrorSuccess) << account.name;
    sids_[account.name] = sid;
  }

  // Uses the machine domain (empty string) and "Correct1" by default. A failed logon is an EXPECT,
  // so it is reported with the user name and the test goes on.
  TokenHandle Logon(std::string_view user, std::string_view password = "Correct1") {
    TokenHandle token;
    EXPECT_EQ(accounts_->LogonUser(user, "", password, &token), kErrorSuccess) << user;
    return token;
  }

  // Members are added in the order given, as SID strings. Passing another group's SID is how
  // nesting is built, and the returned SID is what token groups are compared against.
  std::string NewGroup(std::string_view name, std::vector<std::string> members) {
    EXPECT_EQ(accounts_->CreateLocalGroup(name, "comment"), kErrorSuccess);
    for (const std::string& member : members) {
      EXPECT_EQ(accounts_->AddLocalGroupMember(name, member), kErrorSuccess);
    }
    std::string sid;
    EXPECT_EQ(accounts_->GetLocalGroupSid(name, &sid), kErrorSuccess);
    return sid;
  }

  std::shared_ptr<Accounts> accounts_;
  std::map<std::string, std::string> sids_;
};

TEST_F(AccountsTest, LogonOutcomes) {
  struct Case {
    const char* user;
    const char* domain;
    const char* password;
    uint32_t expected;
    const char* account;  // whose SID the token carries on success
  };
  const Case kCases[] = {
      {"alice", "", "Correct1", kErrorSuccess, "alice"},
      {"ALICE", "hosta", "Correct1", kErrorSuccess, "alice"},
      {"alice", ".", "Correct1", kErrorSuccess, "alice"},
      {"alice", "", "correct1", kErrorLogonFailure, nullptr},
      {"alice", "", "", kErrorLogonFailure, nullptr},
      {"alice", "OTHER", "Correct1", kErrorLogonFailure, nullptr},
      {"nobody", "", "Correct1", kErrorLogonFailure, nullptr},
      {"", "", "", kErrorLogonFailure, nullptr},
      {"bob", "", "Correct1", kErrorAccountDisabled, nullptr},
      {"bob", "", "wrong", kErrorLogonFailure, nullptr},
      {"carol", "", "Correct1", kErrorPasswordMustChange, nullptr},
      {"carol", "", "wrong", kErrorLogonFailure, nullptr},
      {"dave", "", "Correct1", kErrorPasswordExpired, nullptr},
      {"dave", "", "wrong", kErrorLogonFailure, nullptr},
      {"hank", "", "Correct1", kErrorAccountDisabled, nullptr},
      {"hank", "", "wrong", kErrorLogonFailure, nullptr},
      {"erin", "OTHER", "Correct1", kErrorSuccess, "erin"},
      {"OTHER\\erin", "", "Correct1", kErrorSuccess, "erin"},
      {"erin", "", "Correct1", kErrorLogonFailure, nullptr},
      {"frank@example.test", "IGNORED", "Correct1", kErrorSuccess, "frank"},
      {"FRANK@Example.Test", "", "Correct1", kErrorSuccess, "frank"},
      {"frank@example.test", "", "wrong", kErrorLogonFailure, nullptr},
      {"gina@contoso.test", "", "Correct1", kErrorSuccess, "gina"},
      {"nopass", "", "", kErrorLogonFailure, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.domain + " / " + c.password);
    TokenHandle token;
    EXPECT_EQ(accounts_->LogonUser(c.user, c.domain, c.password, &token), c.expected);
    // Only the success cases name an account, and their token must carry exactly that account's
    // recorded SID.
    if (c.account) {
      ASSERT_NE(token, nullptr);
      EXPECT_EQ(token->user_sid, sids_[c.account]);
    }
  }
}

TEST_F(AccountsTest, PasswordWithNulByteIsNotTruncated) {
  // Thirteen bytes: "Correct1", a NUL and "tail". Logon must compare all of them rather than stop
  // at the NUL, and AddAccount refuses a password that contains one.
  std::string password("Correct1\0tail", 13);
  TokenHandle token;
  EXPECT_EQ(accounts_->LogonUser("alice", "", password, &token), kErrorLogonFailure);
  std::string sid;
  EXPECT_EQ(accounts_->AddAccount({.name = "nul", .password = password}, &sid),
            kErrorInvalidParameter);
}

// Expected order: Everyone, Network, Authenticated Users, the user's domain's -513 group, then the
// local groups the user belongs to, in creation order.
TEST_F(AccountsTest, TokenHoldsWellKnownGroupsThenDomainUsersThenLocalGroups) {
  std::string everyone_group = NewGroup("Signed In", {kSidAuthenticatedUsers});
  std::string alice_group = NewGroup("Alice Only", {sids_["alice"]});
  std::string erin_group = NewGroup("Erin Only", {sids_["erin"]});
  // Nested holds only alice_group, so alice gets it through her membership of that group.
  std::string nested = NewGroup("Nested", {alice_group});
  // Erin reaches this group only through her domain's -513 SID already in her token, which shows
  // that local groups are matched against the groups gathered so far.
  std::string other_users = NewGroup("Other Users", {DomainOf(sids_["erin"]) + "-513"});

  TokenHandle alice = Logon("alice");
  EXPECT_EQ(alice->user_sid, sids_["alice"]);
  EXPECT_THAT(GroupSids(*alice),
              ElementsAre(kSidEveryone, kSidNetwork, kSidAuthenticatedUsers,
                          DomainOf(sids_["alice"]) + "-513", everyone_group, alice_group, nested));
  // Every group in the token, including the well-known ones, carries the same three attribute
  // flags.
  for (const TokenGroup& group : alice->groups) {
    EXPECT_EQ(group.attributes, kSeGroupMandatory | kSeGroupEnabledByDefault | kSeGroupEnabled);
  }

  TokenHandle erin = Logon("OTHER\\erin");
  EXPECT_THAT(GroupSids(*erin), ElementsAre(kSidEveryone, kSidNetwork, kSidAuthenticatedUsers,
                                            DomainOf(sids_["erin"]) + "-513", everyone_group,
                                            erin_group, other_users));

  // The cloud account gets no -513 group. It reaches everyone_group through Authenticated Users
  // only.
  TokenHandle gina = Logon("gina@contoso.test");
  EXPECT_THAT(GroupSids(*gina),
              ElementsAre(kSidEveryone, kSidNetwork, kSidAuthenticatedUsers, everyone_group));
}

// First and Second contain each other. Logon must still end and list each of them, whatever the
// number of times they are met.
TEST_F(AccountsTest, MembershipCycleEnds) {
  std::string first = NewGroup("First", {sids_["alice"]});
  std::string second = NewGroup("Second", {first});
  ASSERT_EQ(accounts_->AddLocalGroupMember("First", second), kErrorSuccess);
  TokenHandle token = Logon("alice");
  EXPECT_THAT(GroupSids(*token), ::testing::IsSupersetOf({first, second}));
}

TEST_F(AccountsTest, CheckTokenMembership) {
  const char kGroup[] = "Orrin Agent Direct-Connection Users";
  std::string group = NewGroup(kGroup, {kSidAuthenticatedUsers});
  std::string alice_only = NewGroup("Alice Only", {sids_["alice"]});
  struct Case {
    const char* user;
    std::string sid;
    bool expected;
  };
  // The user's own SID counts as a membership, while another user's does not. "s-1-5-011" is
  // expected to match alice's Authenticated Users group (S-1-5-11), so SIDs are compared after
  // parsing: the lowercase prefix and the leading zero do not matter.
  const Case kCases[] = {
      {"alice", group, true},
      {"OTHER\\erin", group, true},
      {"gina@contoso.test", group, true},
      {"alice", alice_only, true},
      {"OTHER\\erin", alice_only, false},
      {"alice", sids_["alice"], true},
      {"alice", sids_["frank"], false},
      {"alice", "s-1-5-011", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " in " + c.sid);
    // Starts at the opposite of the expected value, so a call that never writes *member fails the
    // check.
    bool member = !c.expected;
    EXPECT_EQ(accounts_->CheckTokenMembership(*Logon(c.user), c.sid, &member), kErrorSuccess);
    EXPECT_EQ(member, c.expected);
  }

  // Taken before the removal, to show later that a token keeps the groups it got at logon.
  TokenHandle before = Logon("alice");
  ASSERT_EQ(accounts_->RemoveLocalGroupMember(kGroup, kSidAuthenticatedUsers), kErrorSuccess);
  bool member = true;
  ASSERT_EQ(accounts_->CheckTokenMembership(*Logon("frank"), group, &member), kErrorSuccess);
  EXPECT_FALSE(member) << "a new token sees the removal";
  ASSERT_EQ(accounts_->CheckTokenMembership(*before, group, &member), kErrorSuccess);
  EXPECT_TRUE(member) << "a token is fixed at logon";

  // A hand-built token whose only group is mandatory but not enabled; CheckTokenMembership must
  // ignore it.
  Token disabled{sids_["frank"], {{group, kSeGroupMandatory}}};
  ASSERT_EQ(accounts_->CheckTokenMembership(disabled, group, &member), kErrorSuccess);
  EXPECT_FALSE(member) << "a group that is not enabled does not count";
  // A string that does not parse as a SID is refused outright, rather than reported as not a
  // member.
  EXPECT_EQ(accounts_->CheckTokenMembership(disabled, "not a sid", &member),
            kErrorInvalidParameter);
}

// Not a fixture test, so it sets the hash cost itself. Each case builds a fresh database so one
// case's change cannot affect the next.
TEST(AccountsPasswordChange, Outcomes) {
  SetPasswordHashCostForTesting(1);
  struct Case {
    const char* user;
    const char* domain;
    const char* old_password;
    const char* new_password;
    uint32_t expected;
    uint32_t logon_with_new;       // after the change
    uint32_t logon_with_original;  // "Correct1"
  };
  // Accounts marked must-change or expired can change their password with the old one, and the new
  // password then logs on cleanly, so both marks are cleared. A wrong old password and an unknown
  // user give the same kErrorWrongOldPassword. An empty new password fails policy. A disabled
  // account is refused even with the right old password.
  const Case kCases[] = {
      {"carol", "", "Correct1", "Fresh2", kErrorSuccess, kErrorSuccess, kErrorLogonFailure},
      {"dave", "", "Correct1", "Fresh2", kErrorSuccess, kErrorSuccess, kErrorLogonFailure},
      {"alice", "", "Correct1", "Fresh2", kErrorSuccess, kErrorSuccess, kErrorLogonFailure},
      {"alice@example.test", "IGNORED", "Correct1", "Fresh2", kErrorSuccess, kErrorSuccess,
       kErrorLogonFailure},
      {"alice", "", "wrong", "Fresh2", kErrorWrongOldPassword, kErrorLogonFailure, kErrorSuccess},
      {"carol", "", "wrong", "Fresh2", kErrorWrongOldPassword, kErrorLogonFailure,
       kErrorPasswordMustChange},
      {"nobody", "", "Correct1", "Fresh2", kErrorWrongOldPassword, kErrorLogonFailure,
       kErrorLogonFailure},
      {"alice", "", "Correct1", "", kErrorPasswordPolicy, kErrorLogonFailure, kErrorSuccess},
      {"bob", "", "Correct1", "Fresh2", kErrorAccountDisabled, kErrorLogonFailure,
       kErrorAccountDisabled},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.old_password + " -> " + c.new_password);
    auto accounts = NewMemoryAccounts();
    std::string sid;
    ASSERT_EQ(accounts->AddAccount(
                  {.name = "alice", .password = "Correct1", .upn = "alice@example.test"}, &sid),
              0u);
    ASSERT_EQ(accounts->AddAccount({.name = "bob", .password = "Correct1", .disabled = true}, &sid),
              0u);
    ASSERT_EQ(accounts->AddAccount(
                  {.name = "carol", .password = "Correct1", .must_change_password = true}, &sid),
              0u);
    ASSERT_EQ(accounts->AddAccount(
                  {.name = "dave", .password = "Correct1", .password_expired = true}, &sid),
              0u);
    // ChangePassword takes the domain first, while LogonUser below takes the user first.
    EXPECT_EQ(accounts->ChangePassword(c.domain, c.user, c.old_password, c.new_password),
              c.expected);
    TokenHandle token;
    EXPECT_EQ(accounts->LogonUser(c.user, c.domain, c.new_password, &token), c.logon_with_new);
    EXPECT_EQ(accounts->LogonUser(c.user, c.domain, "Correct1", &token), c.logon_with_original);
  }
  SetPasswordHashCostForTesting(0);
}

// SetPassword needs no old password and leaves the marks alone: carol must still change hers. It
// can also give a password to an account that had none. An unknown name gives kErrorNoneMapped,
// and an empty password fails policy.
TEST_F(AccountsTest, SetPasswordKeepsMarks) {
  ASSERT_EQ(accounts_->SetPassword("", "carol", "Other3"), kErrorSuccess);
  TokenHandle token;
  EXPECT_EQ(accounts_->LogonUser("carol", "", "Other3", &token), kErrorPasswordMustChange);
  EXPECT_EQ(accounts_->LogonUser("carol", "", "Correct1", &token), kErrorLogonFailure);
  ASSERT_EQ(accounts_->SetPassword("", "nopass", "Other3"), kErrorSuccess);
  EXPECT_EQ(accounts_->LogonUser("nopass", "", "Other3", &token), kErrorSuccess);
  EXPECT_EQ(accounts_->SetPassword("", "nobody", "Other3"), kErrorNoneMapped);
  EXPECT_EQ(accounts_->SetPassword("", "alice", ""), kErrorPasswordPolicy);
}

TEST_F(AccountsTest, LookupAccountNameAndBack) {
  std::string group = NewGroup("Signed In", {kSidAuthenticatedUsers});
  std::string other_users = DomainOf(sids_["erin"]) + "-513";
  struct Case {
    const char* account;
    std::string sid;
    const char* domain;
    SidType type;
    const char* name;  // what the SID looks up to
  };
  // Names resolve without regard to case. The domain comes back in its stored form (HOSTA, not
  // HostA), and the reverse lookup gives the stored name. Everyone has an empty domain,
  // Authenticated Users and NETWORK fall under NT AUTHORITY, local groups are kAlias, and OTHER's
  // -513 resolves as the kGroup "Domain Users" without ever being created.
  const Case kCases[] = {
      {"alice", sids_["alice"], kMachine, SidType::kUser, "alice"},
      {"HostA\\Alice", sids_["alice"], kMachine, SidType::kUser, "alice"},
      {".\\alice", sids_["alice"], kMachine, SidType::kUser, "alice"},
      {"OTHER\\erin", sids_["erin"], "OTHER", SidType::kUser, "erin"},
      {"frank@example.test", sids_["frank"], kMachine, SidType::kUser, "frank"},
      {"gina@contoso.test", sids_["gina"], "AzureAD", SidType::kUser, "gina"},
      {"AzureAD\\gina", sids_["gina"], "AzureAD", SidType::kUser, "gina"},
      {"Everyone", kSidEveryone, "", SidType::kWellKnownGroup, "Everyone"},
      {"Authenticated Users", kSidAuthenticatedUsers, "NT AUTHORITY", SidType::kWellKnownGroup,
       "Authenticated Users"},
      {"NT AUTHORITY\\authenticated users", kSidAuthenticatedUsers, "NT AUTHORITY",
       SidType::kWellKnownGroup, "Authenticated Users"},
      {"NT AUTHORITY\\NETWORK", kSidNetwork, "NT AUTHORITY", SidType::kWellKnownGroup, "NETWORK"},
      {"signed in", group, kMachine, SidType::kAlias, "Signed In"},
      {"HOSTA\\Signed In", group, kMachine, SidType::kAlias, "Signed In"},
      {"OTHER\\Domain Users", other_users, "OTHER", SidType::kGroup, "Domain Users"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.account);
    std::string sid, domain, name;
    SidType type{};
    ASSERT_EQ(accounts_->LookupAccountName(c.account, &sid, &domain, &type), kErrorSuccess);
    EXPECT_EQ(sid, c.sid);
    EXPECT_EQ(domain, c.domain);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(accounts_->LookupAccountSid(c.sid, &name, &domain, &type), kErrorSuccess);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(domain, c.domain);
    EXPECT_EQ(type, c.type);
  }
}

TEST_F(AccountsTest, LookupFailures) {
  std::string sid, domain, name;
  SidType type{};
  // Each name is refused: alice is not in OTHER, NOWHERE holds no accounts, the UPN is unknown,
  // Everyone does not fall under NT AUTHORITY, and the local group does not belong to OTHER.
  for (const char* account : {"nobody", "OTHER\\alice", "NOWHERE\\erin", "nobody@example.test",
                              "NT AUTHORITY\\Everyone", "OTHER\\Signed In"}) {
    EXPECT_EQ(accounts_->LookupAccountName(account, &sid, &domain, &type), kErrorNoneMapped)
        << account;
  }
  std::string unknown_rid = DomainOf(sids_["alice"]) + "-999";
  // Neither a domain this database does not hold nor an unused RID in the machine's domain maps to
  // a name.
  for (const std::string& unknown : {std::string("S-1-5-21-1-2-3-1000"), unknown_rid}) {
    EXPECT_EQ(accounts_->LookupAccountSid(unknown, &name, &domain, &type), kErrorNoneMapped);
  }
  // "S-1-5" has no sub-authority, so it is malformed rather than unknown, which fits
  // SidIdentifierAuthority returning -1 for it.
  EXPECT_EQ(accounts_->LookupAccountSid("S-1-5", &name, &domain, &type), kErrorInvalidParameter);
}

TEST_F(AccountsTest, DomainSidNamesTheDomain) {
  std::string name, domain;
  SidType type{};
  // A domain SID on its own, with no RID, names the domain itself.
  ASSERT_EQ(accounts_->LookupAccountSid(DomainOf(sids_["erin"]), &name, &domain, &type), 0u);
  EXPECT_EQ(name, "OTHER");
  EXPECT_EQ(type, SidType::kDomain);
}

// The computer name is read again on each call. Renaming it changes the domain of existing
// accounts, and the old name no longer works as a logon domain.
TEST_F(AccountsTest, ComputerNameFollowsTheRegistryThenTheHostName) {
  Registry().SetValue(kPlatformKey, "ComputerName", RegValue::Sz("", "RENAMED"));
  AccountInfo info;
  ASSERT_EQ(accounts_->GetAccount(sids_["alice"], &info), kErrorSuccess);
  EXPECT_EQ(info.domain, "RENAMED");
  TokenHandle token;
  EXPECT_EQ(accounts_->LogonUser("alice", "renamed", "Correct1", &token), kErrorSuccess);
  EXPECT_EQ(accounts_->LogonUser("alice", kMachine, "Correct1", &token), kErrorLogonFailure);

  ASSERT_EQ(Registry().DeleteValue(kPlatformKey, "ComputerName"), kErrorSuccess);
  char host[256] = {};
  // The buffer starts zeroed and gethostname may use at most 255 bytes, so host always ends in a
  // NUL. The expected name is cut at the first dot.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  std::string short_name(host);
  short_name = short_name.substr(0, short_name.find('.'));
  ASSERT_EQ(accounts_->GetAccount(sids_["alice"], &info), kErrorSuccess);
  EXPECT_EQ(info.domain, short_name);
}

TEST_F(AccountsTest, SidsPerDomainAndRids) {
  // A machine domain SID is S-1-5-21 followed by three sub-authorities, which makes six dashes.
  // RIDs start at 1000 in each domain: alice 1000 and bob 1001 on the machine, and erin 1000 as
  // the first account in OTHER.
  std::string machine = DomainOf(sids_["alice"]);
  std::string other = DomainOf(sids_["erin"]);
  EXPECT_THAT(machine, StartsWith("S-1-5-21-"));
  EXPECT_THAT(other, StartsWith("S-1-5-21-"));
  EXPECT_NE(machine, other);
  EXPECT_EQ(std::count(machine.begin(), machine.end(), '-'), 6) << machine;
  EXPECT_EQ(sids_["alice"], machine + "-1000");
  EXPECT_EQ(sids_["bob"], machine + "-1001");
  EXPECT_EQ(sids_["erin"], other + "-1000");
  std::string group = NewGroup("Signed In", {});
  std::string next;
  ASSERT_EQ(accounts_->AddAccount({.name = "ivan"}, &next), kErrorSuccess);
  EXPECT_EQ(DomainOf(group), machine);
  // Groups and accounts draw from the same counter. For example, if the group got -1007, ivan must
  // get -1008.
  EXPECT_EQ(next, machine + "-" + std::to_string(std::stoi(group.substr(group.rfind('-') + 1)) + 1))
      << "groups and accounts of the machine share its RIDs";

  auto fresh = NewMemoryAccounts();
  ASSERT_EQ(fresh->AddAccount({.name = "alice"}, &next), kErrorSuccess);
  // A second database makes its own sub-authorities, so its machine domain differs from the first.
  EXPECT_NE(DomainOf(next), machine) << "each database makes its own sub-authorities";
}

// The machine has its SID before its first account, and keeps it: the accounts made later and
// the RIDs of its own Administrator and Guest (500, 501) all stand under it.
TEST(MachineSidTest, MadeOnFirstUseAndSharedByTheMachinesAccounts) {
  // A test outside the fixture, so it sets the hash cost itself and resets it at the end.
  SetPasswordHashCostForTesting(1);
  auto accounts = NewMemoryAccounts();
  std::string machine;
  ASSERT_EQ(accounts->GetMachineSid(&machine), kErrorSuccess);
  EXPECT_THAT(machine, StartsWith("S-1-5-21-"));
  EXPECT_EQ(std::count(machine.begin(), machine.end(), '-'), 6) << machine;
  std::string again;
  ASSERT_EQ(accounts->GetMachineSid(&again), kErrorSuccess);
  EXPECT_EQ(again, machine);

  std::string sid;
  ASSERT_EQ(accounts->AddAccount({.name = "alice"}, &sid), kErrorSuccess);
  EXPECT_EQ(sid, machine + "-1000") << "asking for the machine's SID takes no RID";
  // An account in another domain does not change the machine's SID.
  ASSERT_EQ(accounts->AddAccount({.domain = "OTHER", .name = "erin"}, &sid), kErrorSuccess);
  EXPECT_NE(DomainOf(sid), machine);
  ASSERT_EQ(accounts->GetMachineSid(&again), kErrorSuccess);
  EXPECT_EQ(again, machine);
  SetPasswordHashCostForTesting(0);
}

TEST_F(AccountsTest, CloudAccount) {
  const std::string& sid = sids_["gina"];
  // Cloud SIDs use identifier authority 12 and begin S-1-12-1. Seven dashes means four
  // sub-authorities follow the 1.
  EXPECT_EQ(SidIdentifierAuthority(sid), 12);
  EXPECT_THAT(sid, StartsWith("S-1-12-1-"));
  EXPECT_EQ(std::count(sid.begin(), sid.end(), '-'), 7) << sid;
  AccountInfo info;
  ASSERT_EQ(accounts_->GetAccount(sid, &info), kErrorSuccess);
  EXPECT_TRUE(info.cloud);
  EXPECT_EQ(info.domain, "AzureAD");
  EXPECT_EQ(info.upn, "gina@contoso.test");

  std::string upn;
  // The UPN is found through the token's user SID. alice has no UPN, so the call gives
  // kErrorNoneMapped.
  ASSERT_EQ(accounts_->GetUserPrincipalName(*Logon("gina@contoso.test"), &upn), kErrorSuccess);
  EXPECT_EQ(upn, "gina@contoso.test");
  EXPECT_EQ(accounts_->GetUserPrincipalName(*Logon("alice"), &upn), kErrorNoneMapped);
  EXPECT_EQ(SidIdentifierAuthority(sids_["alice"]), 5);
}

TEST_F(AccountsTest, AddAccountRefusals) {
  struct Case {
    NewAccount account;
    uint32_t expected;
  };
  // Names and UPNs are unique without regard to case, and "hosta" means the machine. Names may not
  // contain '@' or '\\', and a UPN needs an '@'. A cloud account needs a UPN and may not be placed
  // in OTHER. AzureAD and NT AUTHORITY cannot be named as domains directly.
  const Case kCases[] = {
      {{.name = "ALICE"}, kErrorAlreadyExists},
      {{.domain = "hosta", .name = "alice"}, kErrorAlreadyExists},
      {{.name = "zed", .upn = "Frank@Example.test"}, kErrorAlreadyExists},
      {{.name = ""}, kErrorInvalidParameter},
      {{.name = "a@b"}, kErrorInvalidParameter},
      {{.name = "a\\b"}, kErrorInvalidParameter},
      {{.name = "zed", .upn = "no-at-sign"}, kErrorInvalidParameter},
      {{.name = "zed", .cloud = true}, kErrorInvalidParameter},
      {{.domain = "OTHER", .name = "zed", .upn = "zed@x.test", .cloud = true},
       kErrorInvalidParameter},
      {{.domain = "AzureAD", .name = "zed"}, kErrorInvalidParameter},
      {{.domain = "NT AUTHORITY", .name = "zed"}, kErrorInvalidParameter},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.account.domain + "\\" + c.account.name);
    std::string sid = "unchanged";
    EXPECT_EQ(accounts_->AddAccount(c.account, &sid), c.expected);
    // A refused AddAccount leaves the output SID untouched.
    EXPECT_EQ(sid, "unchanged");
  }
  std::string sid;
  EXPECT_EQ(accounts_->AddAccount({.domain = "OTHER", .name = "alice"}, &sid), kErrorSuccess)
      << "names are per domain";
}

TEST_F(AccountsTest, LocalGroups) {
  // Group names are unique without regard to case. Groups and accounts share one namespace: each
  // is refused if it clashes with the other.
  EXPECT_EQ(accounts_->CreateLocalGroup("Signed In", "first"), kErrorSuccess);
  EXPECT_EQ(accounts_->CreateLocalGroup("SIGNED IN", "second"), kErrorAliasExists);
  EXPECT_EQ(accounts_->CreateLocalGroup("alice", "clashes with an account"), kErrorAlreadyExists);
  std::string sid;
  EXPECT_EQ(accounts_->AddAccount({.name = "signed in"}, &sid), kErrorAlreadyExists);

  EXPECT_EQ(accounts_->AddLocalGroupMember("Signed In", kSidAuthenticatedUsers), kErrorSuccess);
  // Members are SID strings compared after parsing, so the lowercase form counts as the member
  // already added. An account name is not accepted as a member, and a SID from a domain this
  // database does not hold is.
  EXPECT_EQ(accounts_->AddLocalGroupMember("signed in", "s-1-5-11"), kErrorMemberInAlias);
  EXPECT_EQ(accounts_->AddLocalGroupMember("Signed In", "S-1-5-21-9-9-9-1000"), kErrorSuccess)
      << "a SID of a domain this database does not hold";
  EXPECT_EQ(accounts_->AddLocalGroupMember("Signed In", "alice"), kErrorInvalidParameter);
  EXPECT_EQ(accounts_->AddLocalGroupMember("Missing", kSidEveryone), kErrorNoSuchAlias);
  // Removing a SID that is not a member fails, and so does a second removal of the same SID.
  EXPECT_EQ(accounts_->RemoveLocalGroupMember("Signed In", kSidEveryone), kErrorMemberNotInAlias);
  EXPECT_EQ(accounts_->RemoveLocalGroupMember("Signed In", kSidAuthenticatedUsers), kErrorSuccess);
  EXPECT_EQ(accounts_->RemoveLocalGroupMember("Signed In", kSidAuthenticatedUsers),
            kErrorMemberNotInAlias);
  EXPECT_EQ(accounts_->RemoveLocalGroupMember("Missing", kSidEveryone), kErrorNoSuchAlias);
  EXPECT_EQ(accounts_->GetLocalGroupSid("Missing", &sid), kErrorNoSuchAlias);
}

TEST_F(AccountsTest, ListAccountsInOrder) {
  std::vector<AccountInfo> list;
  ASSERT_EQ(accounts_->ListAccounts(&list), kErrorSuccess);
  std::vector<std::string> names;
  for (const AccountInfo& info : list) names.push_back(info.domain + "\\" + info.name);
  // The expected order is the machine's accounts sorted by name, then the AzureAD account, then
  // OTHER's.
  EXPECT_THAT(names, ElementsAreArray({"HOSTA\\alice", "HOSTA\\bob", "HOSTA\\carol", "HOSTA\\dave",
                                       "HOSTA\\frank", "HOSTA\\hank", "HOSTA\\nopass",
                                       "AzureAD\\gina", "OTHER\\erin"}));
  EXPECT_EQ(list[0].full_name, "Alice A");
}

TEST(SidIdentifierAuthority, Parses) {
  struct Case {
    const char* sid;
    int64_t expected;
  };
  // The revision must be 1, and the prefix may be lowercase. At least one sub-authority must
  // follow, and no part may be empty, negative or non-numeric. The authority must fit in 48 bits
  // (2^48 is refused) and each sub-authority in 32 bits (2^32 is refused). 16 sub-authorities, one
  // more than a SID can hold, are refused too.
  const Case kCases[] = {
      {"S-1-12-1-1-2-3-4", 12},
      {"S-1-5-11", 5},
      {"s-1-1-0", 1},
      {"S-1-5", -1},
      {"S-1-5-", -1},
      {"S-2-5-11", -1},
      {"S-1--5-11", -1},
      {"S-1-5-x", -1},
      {"S-1-281474976710656-1", -1},
      {"S-1-5-4294967296", -1},
      {"", -1},
      {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(SidIdentifierAuthority(c.sid), c.expected) << c.sid;
}

// The state file: a second connection (as tellbusctl would open) sees the same accounts, and
// many threads use one database at once.
class StateFileAccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPasswordHashCostForTesting(1);
    // The process id and test name keep the directories of concurrent runs and different tests
    // apart. Any leftover directory is removed before and after each test.
    dir_ = std::filesystem::temp_directory_path() /
           ("accounts_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override {
    SetPasswordHashCostForTesting(0);
    std::filesystem::remove_all(dir_);
  }

  // The StateDb goes back through db so that each test holds its own connection beside the
  // Accounts opened over it.
  std::shared_ptr<Accounts> Open(std::shared_ptr<StateDb>* db) {
    std::string message;
    EXPECT_EQ(StateDb::Open(dir_.string(), db, &message), kErrorSuccess) << message;
    std::shared_ptr<Accounts> accounts;
    EXPECT_EQ(OpenAccounts(**db, &accounts, &message), kErrorSuccess) << message;
    return accounts;
  }

  std::filesystem::path dir_;
};

TEST_F(StateFileAccountsTest, SecondOpeningSeesAccountsAndGroups) {
  std::shared_ptr<StateDb> db1, db2;
  auto first = Open(&db1);
  std::string sid;
  ASSERT_EQ(first->AddAccount({.name = "alice", .password = "Correct1"}, &sid), kErrorSuccess);
  ASSERT_EQ(first->CreateLocalGroup("Signed In", ""), kErrorSuccess);
  ASSERT_EQ(first->AddLocalGroupMember("Signed In", kSidAuthenticatedUsers), kErrorSuccess);

  auto second = Open(&db2);
  TokenHandle token;
  ASSERT_EQ(second->LogonUser("alice", "", "Correct1", &token), kErrorSuccess);
  EXPECT_EQ(token->user_sid, sid);
  std::string group;
  ASSERT_EQ(second->GetLocalGroupSid("Signed In", &group), kErrorSuccess);
  bool member = false;
  ASSERT_EQ(second->CheckTokenMembership(*token, group, &member), kErrorSuccess);
  EXPECT_TRUE(member);
  EXPECT_EQ(second->CreateLocalGroup("Signed In", ""), kErrorAliasExists);
  // The change made through the second connection must be seen by the first.
  ASSERT_EQ(second->ChangePassword("", "alice", "Correct1", "Fresh2"), kErrorSuccess);
  EXPECT_EQ(first->LogonUser("alice", "", "Fresh2", &token), kErrorSuccess);
}

TEST_F(StateFileAccountsTest, MachineSidOutlivesTheOpening) {
  std::shared_ptr<StateDb> db1, db2;
  std::string first_sid, second_sid;
  // Two separate openings of the same directory must agree, so the machine SID is stored rather
  // than made again.
  ASSERT_EQ(Open(&db1)->GetMachineSid(&first_sid), kErrorSuccess);
  ASSERT_EQ(Open(&db2)->GetMachineSid(&second_sid), kErrorSuccess);
  EXPECT_EQ(second_sid, first_sid);
}

TEST_F(StateFileAccountsTest, ManyThreadsOnTwoConnections) {
  std::shared_ptr<StateDb> db1, db2;
  auto first = Open(&db1);
  auto second = Open(&db2);
  std::string sid;
  ASSERT_EQ(first->AddAccount({.name = "shared", .password = "Correct1"}, &sid), kErrorSuccess);
  ASSERT_EQ(first->CreateLocalGroup("Signed In", ""), kErrorSuccess);
  ASSERT_EQ(first->AddLocalGroupMember("Signed In", kSidAuthenticatedUsers), kErrorSuccess);

  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Odd threads use the first connection and even ones the second, so writes race both within
      // and across connections.
      Accounts& accounts = t % 2 ? *first : *second;
      for (int i = 0; i < kRounds; ++i) {
        std::string name = "user" + std::to_string(t) + "_" + std::to_string(i);
        std::string new_sid;
        TokenHandle token;
        // kErrorSuccess is 0, so any nonzero result counts as a failure.
        if (accounts.AddAccount({.name = name, .password = "pw"}, &new_sid)) ++failures[t];
        made[t].push_back(new_sid);
        if (accounts.LogonUser("shared", "", "Correct1", &token)) ++failures[t];
        // Five groups: Everyone, Network, Authenticated Users, the machine's -513, and Signed In
        // through Authenticated Users.
        if (token && token->groups.size() != 5) ++failures[t];
        if (accounts.CreateLocalGroup("group" + name, "")) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> unique;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0) << "thread " << t;
    unique.insert(made[t].begin(), made[t].end());
  }
  // 8 threads times 10 rounds gives 80 new SIDs, and all of them must differ.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kRounds)) << "every RID is unique";
  std::vector<AccountInfo> list;
  ASSERT_EQ(second->ListAccounts(&list), kErrorSuccess);
  // The 80 accounts made by the threads, plus "shared".
  EXPECT_EQ(list.size(), static_cast<size_t>(kThreads * kRounds + 1));
}

}  // namespace
}  // namespace platform
