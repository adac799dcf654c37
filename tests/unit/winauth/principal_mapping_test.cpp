// Which Kerberos principals become which accounts of the machine.

#include "principal_mapping.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace winauth {
namespace {

// One row of the table below: a principal and the account name expected for the realm
// EXAMPLE.TEST.
struct PrincipalCase {
  const char* principal;
  const char* account;  // "" when the principal maps to no account
};

TEST(AccountNameOfPrincipal, MapsOnlyPlainUsersOfTheServicesRealm) {
  const PrincipalCase cases[] = {
      {"alice@EXAMPLE.TEST", "alice"},
      {"Alice.Smith@EXAMPLE.TEST", "Alice.Smith"},
      {"alice@OTHER.TEST", ""},          // a trusted realm's alice is someone else
      {"alice@example.test", ""},        // realms compare exactly
      {"alice@EXAMPLE.TEST.EVIL", ""},   // not a suffix match
      {"alice/admin@EXAMPLE.TEST", ""},  // an instance is another principal
      {"HOST/e2e.example.test@EXAMPLE.TEST", ""},
      {"al\\@ice@EXAMPLE.TEST", ""},  // quoted characters
      {"alice", ""},                  // no realm
      {"@EXAMPLE.TEST", ""},          // no name
      {"", ""},
  };
  for (const PrincipalCase& c : cases) {
    // The principal is streamed into the message, so a failing row names itself.
    EXPECT_EQ(AccountNameOfPrincipal(c.principal, "EXAMPLE.TEST"), c.account) << c.principal;
  }
  // Here "alice@" splits into "alice" and an empty realm that equals the empty service realm, yet
  // an empty service realm still maps nobody.
  EXPECT_EQ(AccountNameOfPrincipal("alice@", ""), "") << "a service without realm maps nobody";
}

class TokenOfAccountTest : public ::testing::Test {
 protected:
  // An in-memory account database with one user, alice, who belongs to the local group Staff; both
  // SIDs are kept to compare with the token.
  void SetUp() override {
    accounts_ = platform::NewMemoryAccounts();
    platform::NewAccount alice;
    alice.name = "alice";
    ASSERT_EQ(accounts_->AddAccount(alice, &alice_sid_), 0u);
    ASSERT_EQ(accounts_->CreateLocalGroup("Staff", "people"), 0u);
    ASSERT_EQ(accounts_->AddLocalGroupMember("Staff", alice_sid_), 0u);
    ASSERT_EQ(accounts_->GetLocalGroupSid("Staff", &staff_sid_), 0u);
  }

  std::shared_ptr<platform::Accounts> accounts_;
  std::string alice_sid_;
  std::string staff_sid_;
};

TEST_F(TokenOfAccountTest, AUserAccountGivesItsTokenWithItsGroups) {
  platform::TokenHandle token;
  // The upper-case name still finds alice, so this lookup does not depend on case.
  ASSERT_EQ(TokenOfAccount(*accounts_, "ALICE", &token), 0u);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->user_sid, alice_sid_);
  bool in_staff = false;
  // Group order is not relied on; any entry with Staff's SID counts.
  for (const platform::TokenGroup& group : token->groups) in_staff |= group.sid == staff_sid_;
  EXPECT_TRUE(in_staff);
}

TEST_F(TokenOfAccountTest, NoAccountAGroupOrNoNameMapsToNothing) {
  for (const char* account : {"bob", "Staff", ""}) {
    platform::TokenHandle token;
    // bob has no account, Staff is a group and not a user, and the empty name is refused before
    // any lookup; each gives 1332 and leaves the token empty.
    EXPECT_EQ(TokenOfAccount(*accounts_, account, &token), 1332u) << account;
    EXPECT_FALSE(token) << account;
  }
}

}  // namespace
}  // namespace winauth
