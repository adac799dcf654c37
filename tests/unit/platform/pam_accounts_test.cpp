// The "pam" accounts backend against the test's PAM stack and name service (pam_wrapper,
// nss_wrapper, pam_matrix and the marks module; see tests/pam_wrapper.cmake). Runs only in the
// environment CTest gives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/accounts.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/state_db.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Machine facts written in SetUp; the cases below qualify user names with them, and the same user
// name under any other domain or suffix must not resolve to the machine's user.
constexpr char kMachine[] = "HOSTP";
constexpr char kDnsDomain[] = "hostp.example.test";
constexpr char kPlatformKey[] = "HKLM\\SYSTEM\\Platform";
// The password the copied PAM password database is expected to accept for every account used here;
// PasswordChange replaces it for alice and carol, but only in that test's own copy.
constexpr char kPassword[] = "Unix-Secret1";
// alice's user SID; the S-1-22-2-2000 SID names the Unix group rdpusers, as NamesAndSidsBothWays
// checks in both directions.
constexpr char kAliceSid[] = "S-1-22-1-1001";
constexpr char kRdpUsersSid[] = "S-1-22-2-2000";

// Keeps the token's own group order, so the ElementsAre checks below test order as well as
// content.
std::vector<std::string> GroupSids(const Token& token) {
  std::vector<std::string> sids;
  for (const TokenGroup& group : token.groups) sids.push_back(group.sid);
  return sids;
}

// A state folder whose machine facts choose the "pam" backend, and a fresh copy of the PAM
// password database (password changes write to it).
class PamAccountsTest : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder holding a copy of the password database, with
  // PAM_MATRIX_PASSWD pointed at the copy, so a password change never reaches the CTest-provided
  // original and never leaks into the next test.
  void SetUp() override {
    // Without this variable PAM would run outside the prepared wrapper environment, so the fixture
    // stops here with a hint rather than failing later inside PAM.
    const char* passdb = std::getenv("XMLAPI_PAM_PASSDB");
    ASSERT_NE(passdb, nullptr) << "run through CTest, which sets up pam_wrapper";
    std::string pattern =
        (std::filesystem::temp_directory_path() / "pam_accounts_test.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer it is given, which is why the string's own data is
    // passed; it returns nullptr on failure.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::copy_file(passdb, dir_ / "passdb");
    setenv("PAM_MATRIX_PASSWD", (dir_ / "passdb").c_str(), 1);
    // The marks module writes USER.changed files here after a password change, so a fresh folder
    // also resets which users still count as must-change or expired.
    setenv("PAM_TEST_STATE_DIR", dir_.c_str(), 1);
    std::string message;
    ASSERT_EQ(StateDb::Open(dir_.string(), &db_, &message), kErrorSuccess) << message;
    // The process-wide registry is pointed at this database's store, so SetFact below writes where
    // OpenAccounts reads the machine facts.
    SetRegistry(db_->registry());
    SetFact("ComputerName", kMachine);
    SetFact("DnsDomainName", kDnsDomain);
    // The facts must be in place before OpenAccounts, which picks the backend from
    // AccountsBackend; UnknownBackendIsRefused changes this fact and opens again.
    SetFact("AccountsBackend", "pam");
    ASSERT_EQ(OpenAccounts(*db_, &accounts_, &message), kErrorSuccess) << message;
  }
  void TearDown() override {
    // Released in reverse order: the accounts object first, then the process registry is switched
    // to a fresh memory store so it no longer uses db_'s store, and only then is the database
    // dropped and the folder removed.
    accounts_.reset();
    SetRegistry(NewMemoryRegistry());
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  void SetFact(const char* name, const char* value) {
    // An ASSERT inside a helper returns only from the helper; the calling test goes on after a
    // failed write, though the failure is still recorded.
    ASSERT_EQ(Registry().SetValue(kPlatformKey, name, RegValue::Sz("", value)), kErrorSuccess);
  }

  // Logs on with an empty domain; a caller that does not want the token gets the result in a local
  // handle that is dropped on return.
  uint32_t Logon(const std::string& user, const std::string& password,
                 TokenHandle* token = nullptr) {
    TokenHandle ignored;
    return accounts_->LogonUser(user, "", password, token ? token : &ignored);
  }

  std::filesystem::path dir_;
  std::shared_ptr<StateDb> db_;
  std::shared_ptr<Accounts> accounts_;
};

TEST_F(PamAccountsTest, LogonOutcomes) {
  struct Case {
    const char* user;
    const char* password;
    uint32_t expected;
  } cases[] = {
      {"alice", kPassword, kErrorSuccess},
      {"HOSTP\\alice", kPassword, kErrorSuccess},
      {".\\alice", kPassword, kErrorSuccess},
      {"alice@HOSTP.example.test", kPassword, kErrorSuccess},
      {"alice", "wrong", kErrorLogonFailure},
      {"alice", "", kErrorLogonFailure},
      {"nobody", kPassword, kErrorLogonFailure},
      // Another domain's name is not the machine's user of that name.
      {"OTHER\\alice", kPassword, kErrorLogonFailure},
      {"alice@other.test", kPassword, kErrorLogonFailure},
      {"carol", kPassword, kErrorPasswordMustChange},
      {"dave", kPassword, kErrorPasswordExpired},
      {"erin", kPassword, kErrorAccountDisabled},
      // Without the password nothing about the account shows.
      {"carol", "wrong", kErrorLogonFailure},
      {"erin", "wrong", kErrorLogonFailure},
  };
  // Each case also checks that a token is handed out exactly when the logon succeeds, so a refusal
  // that still yields a token fails, as does a success without one.
  for (const Case& c : cases) {
    TokenHandle token;
    EXPECT_EQ(Logon(c.user, c.password, &token), c.expected) << c.user << " / " << c.password;
    EXPECT_EQ(token != nullptr, c.expected == kErrorSuccess) << c.user;
  }
}

// The expected list covers three well-known groups, then the user's Unix group SIDs, then the
// local groups holding the user's SID or one of those group SIDs; Unused holds neither and must
// not appear.
TEST_F(PamAccountsTest, TokenHoldsUnixGroupsAndTheLocalGroupsHoldingThem) {
  ASSERT_EQ(accounts_->CreateLocalGroup("Direct Connection Users", ""), kErrorSuccess);
  ASSERT_EQ(accounts_->CreateLocalGroup("Operators", ""), kErrorSuccess);
  ASSERT_EQ(accounts_->CreateLocalGroup("Unused", ""), kErrorSuccess);
  std::string direct, operators;
  ASSERT_EQ(accounts_->GetLocalGroupSid("Direct Connection Users", &direct), kErrorSuccess);
  ASSERT_EQ(accounts_->GetLocalGroupSid("Operators", &operators), kErrorSuccess);
  // Membership through the Unix group, and through the user's SID itself.
  ASSERT_EQ(accounts_->AddLocalGroupMember("Direct Connection Users", kRdpUsersSid), kErrorSuccess);
  // Operators holds alice's user SID directly, while Direct Connection Users holds her only
  // through the rdpusers group SID added just above.
  ASSERT_EQ(accounts_->AddLocalGroupMember("Operators", kAliceSid), kErrorSuccess);

  TokenHandle token;
  ASSERT_EQ(Logon("alice", kPassword, &token), kErrorSuccess);
  EXPECT_EQ(token->user_sid, kAliceSid);
  EXPECT_THAT(GroupSids(*token),
              ElementsAre(kSidEveryone, kSidNetwork, kSidAuthenticatedUsers, "S-1-22-2-1001",
                          kRdpUsersSid, "S-1-22-2-2001", direct, operators));

  // A module that gives the name the directory's spelling: the token is that user's, although
  // the name service knows no "ALICE".
  TokenHandle renamed;
  // Passes only if the backend builds the token from the user name PAM holds after authentication,
  // not from the name it was given.
  ASSERT_EQ(Logon("ALICE", kPassword, &renamed), kErrorSuccess);
  EXPECT_EQ(renamed->user_sid, kAliceSid);
  EXPECT_EQ(GroupSids(*renamed), GroupSids(*token));
  bool member = false;
  // Direct Connection Users holds no entry for alice herself, so membership here must come through
  // the rdpusers group SID in her token.
  ASSERT_EQ(accounts_->CheckTokenMembership(*token, direct, &member), kErrorSuccess);
  EXPECT_TRUE(member);

  // carol is in staff only: not a direct-connection user.
  TokenHandle carol;
  // TokenForAccount builds a token from a SID without a password; carol's must-change mark does
  // not stop it.
  ASSERT_EQ(accounts_->TokenForAccount("S-1-22-1-1003", &carol), kErrorSuccess);
  EXPECT_THAT(GroupSids(*carol), ElementsAre(kSidEveryone, kSidNetwork, kSidAuthenticatedUsers,
                                             "S-1-22-2-1003", "S-1-22-2-2001"));
  ASSERT_EQ(accounts_->CheckTokenMembership(*carol, direct, &member), kErrorSuccess);
  EXPECT_FALSE(member);
}

TEST_F(PamAccountsTest, PasswordChange) {
  struct Case {
    const char* user;
    const char* old_password;
    const char* new_password;
    uint32_t expected;
  } refused[] = {
      {"alice", "wrong", "Next-Secret2", kErrorWrongOldPassword},
      {"nobody", kPassword, "Next-Secret2", kErrorWrongOldPassword},
      {"alice", kPassword, "", kErrorPasswordPolicy},
      {"erin", kPassword, "Next-Secret2", kErrorAccountDisabled},
  };
  // Every refused change runs before the successful one, so a partial write by any of them would
  // break the logon check that follows.
  for (const Case& c : refused) {
    EXPECT_EQ(accounts_->ChangePassword("", c.user, c.old_password, c.new_password), c.expected)
        << c.user;
  }
  EXPECT_EQ(Logon("alice", kPassword), kErrorSuccess) << "a refused change changed nothing";

  // After the change the new password must work and the old one fail, which shows the change
  // reached the copied password database.
  ASSERT_EQ(accounts_->ChangePassword("", "alice", kPassword, "Next-Secret2"), kErrorSuccess);
  EXPECT_EQ(Logon("alice", "Next-Secret2"), kErrorSuccess);
  EXPECT_EQ(Logon("alice", kPassword), kErrorLogonFailure);
  // The user who must change her password can.
  ASSERT_EQ(accounts_->ChangePassword(kMachine, "carol", kPassword, "Next-Secret2"), kErrorSuccess);
  EXPECT_EQ(Logon("carol", kPassword), kErrorLogonFailure);
}

TEST_F(PamAccountsTest, NamesAndSidsBothWays) {
  ASSERT_EQ(accounts_->CreateLocalGroup("Direct Connection Users", ""), kErrorSuccess);
  std::string direct;
  ASSERT_EQ(accounts_->GetLocalGroupSid("Direct Connection Users", &direct), kErrorSuccess);
  std::string machine;
  ASSERT_EQ(accounts_->GetMachineSid(&machine), kErrorSuccess);
  // rfind with position 0 is a starts-with test: a local group's SID is the machine SID, a dash
  // and a further part.
  EXPECT_EQ(direct.rfind(machine + "-", 0), 0u);

  struct Case {
    const char* name;
    std::string sid;
    std::string domain;
    SidType type;
  } cases[] = {
      {"alice", kAliceSid, kMachine, SidType::kUser},
      {"HOSTP\\alice", kAliceSid, kMachine, SidType::kUser},
      {"alice@hostp.example.test", kAliceSid, kMachine, SidType::kUser},
      {"rdpusers", kRdpUsersSid, kMachine, SidType::kGroup},
      {"Direct Connection Users", direct, kMachine, SidType::kAlias},
      {"Everyone", kSidEveryone, "", SidType::kWellKnownGroup},
  };
  for (const Case& c : cases) {
    std::string sid, domain;
    SidType type{};
    ASSERT_EQ(accounts_->LookupAccountName(c.name, &sid, &domain, &type), kErrorSuccess) << c.name;
    EXPECT_EQ(sid, c.sid) << c.name;
    EXPECT_EQ(domain, c.domain) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    std::string name;
    // The reverse lookup overwrites domain and type, which are compared again; the returned name
    // is checked only for rdpusers below.
    ASSERT_EQ(accounts_->LookupAccountSid(c.sid, &name, &domain, &type), kErrorSuccess) << c.sid;
    EXPECT_EQ(domain, c.domain) << c.sid;
    EXPECT_EQ(type, c.type) << c.sid;
  }
  std::string name, sid, domain;
  SidType type{};
  ASSERT_EQ(accounts_->LookupAccountSid("S-1-22-2-2000", &name, &domain, &type), kErrorSuccess);
  EXPECT_EQ(name, "rdpusers");
  // The last name is refused although its suffix is the machine's own DNS domain, so the suffix
  // alone never makes an unknown name resolve.
  for (const char* unknown : {"nobody", "OTHER\\alice", "nobody@hostp.example.test"}) {
    EXPECT_EQ(accounts_->LookupAccountName(unknown, &sid, &domain, &type), kErrorNoneMapped)
        << unknown;
  }
  // Unknown IDs in both the user form and the group form must map to nothing.
  for (const char* unknown : {"S-1-22-1-4242", "S-1-22-2-4242"}) {
    EXPECT_EQ(accounts_->LookupAccountSid(unknown, &name, &domain, &type), kErrorNoneMapped)
        << unknown;
  }
}

TEST_F(PamAccountsTest, AccountFactsAndPrincipalName) {
  AccountInfo info;
  ASSERT_EQ(accounts_->GetAccount(kAliceSid, &info), kErrorSuccess);
  EXPECT_EQ(info.name, "alice");
  EXPECT_EQ(info.domain, kMachine);
  EXPECT_EQ(info.full_name, "Alice Unix");
  // The expected principal name is the account name joined with the DnsDomainName fact set in
  // SetUp.
  EXPECT_EQ(info.upn, "alice@hostp.example.test");
  TokenHandle token;
  ASSERT_EQ(Logon("alice", kPassword, &token), kErrorSuccess);
  std::string upn;
  ASSERT_EQ(accounts_->GetUserPrincipalName(*token, &upn), kErrorSuccess);
  EXPECT_EQ(upn, "alice@hostp.example.test");
  EXPECT_EQ(accounts_->GetAccount("S-1-22-1-4242", &info), kErrorNoneMapped);

  // The machine's users are managed with the system's own tools.
  NewAccount zoe;
  zoe.name = "zoe";
  zoe.password = "Zoe-Secret1";
  std::string sid;
  // Both calls are refused with not-supported, and the test does not check that zoe was left
  // uncreated.
  EXPECT_EQ(accounts_->AddAccount(zoe, &sid), kErrorNotSupported);
  EXPECT_EQ(accounts_->SetPassword("", "alice", "Other-3"), kErrorNotSupported);
}

// PAM may refuse a user it does not know at once; the refusal then waits as long as a known
// user's attempt takes, so that timing does not tell which names exist.
TEST_F(PamAccountsTest, UnknownUserCostsWhatAKnownOneCosts) {
  // The marks module sleeps this long during authentication only for a user the name service
  // knows, so alice's attempts pay it and an unknown user's would not unless the backend pads the
  // refusal.
  setenv("PAM_TEST_DELAY_MS", "150", 1);
  // Two failing logons for a known user run first, each paying the delay, before the unknown user
  // is timed.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Logon("alice", "wrong"), kErrorLogonFailure);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Logon("nobody", "wrong"), kErrorLogonFailure);
  auto spent = std::chrono::steady_clock::now() - start;
  // Unset straight after the timed call so later tests in the same process do not pay the delay.
  unsetenv("PAM_TEST_DELAY_MS");
  // 120 ms rather than 150 leaves room for timer slack while staying far above an immediate
  // refusal.
  EXPECT_GE(spent, std::chrono::milliseconds(120));
}

TEST_F(PamAccountsTest, UnknownBackendIsRefused) {
  // Only the registry fact changes; accounts_ from SetUp stays open, and the error message must
  // name the refused backend.
  SetFact("AccountsBackend", "ldap");
  std::shared_ptr<Accounts> accounts;
  std::string message;
  EXPECT_EQ(OpenAccounts(*db_, &accounts, &message), kErrorInvalidParameter);
  EXPECT_THAT(message, HasSubstr("ldap"));
}

// tellbusctl opens the same backend, so an operator can put a Unix group or user into a local
// group by name.
TEST_F(PamAccountsTest, TellbusctlAddsUnixNamesToLocalGroups) {
  ASSERT_EQ(accounts_->CreateLocalGroup("Direct Connection Users", ""), kErrorSuccess);
  // Runs the tool as a separate process on the same state folder, merges its stderr into the
  // captured output, and returns its exit code, or -1 if it did not exit normally.
  auto run = [&](const std::string& args) {
    std::string command = std::string(XMLAPI_BIN_DIR) + "/tellbusctl --state-dir '" +
                          dir_.string() + "' " + args + " 2>&1";
    // With pclose as the deleter, the pipe is closed even if the lambda leaves early; release
    // below hands it to an explicit pclose so its status can be read.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    int status = pclose(pipe.release());
    return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
  };
  EXPECT_EQ(run("group add-member 'Direct Connection Users' rdpusers").first, 0);
  // Inside single quotes the shell passes the backslash through, so the tool receives the
  // machine-qualified name HOSTP\carol.
  EXPECT_EQ(run("group add-member 'Direct Connection Users' 'HOSTP\\carol'").first, 0);
  auto unknown = run("group add-member 'Direct Connection Users' nobody");
  // A name the lookup cannot map makes the tool exit with 1.
  EXPECT_EQ(unknown.first, 1);

  std::string direct;
  ASSERT_EQ(accounts_->GetLocalGroupSid("Direct Connection Users", &direct), kErrorSuccess);
  // alice must be a member through rdpusers and carol through her own entry, both added by the
  // tool.
  for (const char* user : {"S-1-22-1-1001", "S-1-22-1-1003"}) {
    TokenHandle token;
    ASSERT_EQ(accounts_->TokenForAccount(user, &token), kErrorSuccess);
    bool member = false;
    ASSERT_EQ(accounts_->CheckTokenMembership(*token, direct, &member), kErrorSuccess);
    EXPECT_TRUE(member) << user;
  }
}

}  // namespace
}  // namespace platform
