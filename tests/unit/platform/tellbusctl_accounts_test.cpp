// tellbusctl account ... and group ... run as a separate process on a state directory that this
// process then opens, as the daemon would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/accounts.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/state_db.h"

namespace platform {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// What one tool run gave: the exit status, or -1 when the process did not exit normally, and its
// standard output with standard error folded in.
struct Result {
  int exit_code;
  std::string out;
};

class TellbusctlAccountsTest : public ::testing::Test {
 protected:
  // Each test gets its own fresh directory. mkdtemp replaces the XXXXXX in the buffer it is given,
  // so after the call `pattern` holds the path it created.
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tellbusctl_accounts_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // OpenHere installs the state database's registry for the whole process. It is replaced with an
  // in-memory one before the directory goes, so no later test keeps one backed by removed files.
  void TearDown() override {
    SetRegistry(NewMemoryRegistry());
    std::filesystem::remove_all(dir_);
  }

  // Runs tellbusctl with `args` (shell words) and `input` on standard input; standard error is
  // folded into the output.
  Result Run(const std::string& args, const std::string& input = "") {
    // Words are pasted into a shell command line, so callers single-quote arguments that hold
    // spaces or backslashes. printf '%s' writes `input` exactly as given, with no newline added.
    std::string command = "printf '%s' '" + input + "' | " + XMLAPI_BIN_DIR +
                          "/tellbusctl --state-dir '" + dir_.string() + "' " + args + " 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    // release() hands the stream back from the unique_ptr so pclose runs once here and its wait
    // status can be read. Without it the deleter would close the stream a second time.
    int status = pclose(pipe.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  // Opens the state directory in this process the way the daemon would. The registry is installed
  // from the same database before the accounts are opened. EXPECT is used rather than ASSERT
  // because ASSERT_* only works in functions returning void.
  std::shared_ptr<Accounts> OpenHere() {
    std::shared_ptr<StateDb> db;
    std::string message;
    EXPECT_EQ(StateDb::Open(dir_.string(), &db, &message), kErrorSuccess) << message;
    SetRegistry(db->registry());
    std::shared_ptr<Accounts> accounts;
    EXPECT_EQ(OpenAccounts(*db, &accounts, &message), kErrorSuccess) << message;
    return accounts;
  }

  std::filesystem::path dir_;
};

TEST_F(TellbusctlAccountsTest, AccountsAndGroupsReachTheDaemonSide) {
  // The computer name is written first because the accounts below are qualified and listed as
  // HOSTA\alice.
  ASSERT_EQ(Run("reg set 'HKLM\\SYSTEM\\Platform' ComputerName HOSTA").exit_code, 0);
  Result alice =
      Run("account add 'HOSTA\\alice' --password-stdin --full-name 'Alice A' "
          "--must-change-password",
          "Secret1\n");
  ASSERT_EQ(alice.exit_code, 0) << alice.out;
  // The tool prints only the new SID. Alice, the first local account in this directory, is
  // expected to get relative id 1000.
  EXPECT_THAT(alice.out, MatchesRegex("S-1-5-21-[0-9]+-[0-9]+-[0-9]+-1000\n"));
  // A cloud account is given a UPN and gets an S-1-12-1 SID with four more parts. It is listed
  // under the AzureAD domain.
  Result gina = Run("account add gina --cloud --upn gina@contoso.test --password-stdin", "pw\n");
  ASSERT_EQ(gina.exit_code, 0) << gina.out;
  EXPECT_THAT(gina.out, MatchesRegex("S-1-12-1-[0-9]+-[0-9]+-[0-9]+-[0-9]+\n"));

  // The group name has spaces, so it carries its own shell quotes for Run.
  const std::string kGroup = "'Orrin Agent Direct-Connection Users'";
  ASSERT_EQ(Run("group add " + kGroup + " --comment 'Members may connect'").exit_code, 0);
  ASSERT_EQ(Run("group add-member " + kGroup + " 'NT AUTHORITY\\Authenticated Users'").exit_code,
            0);
  ASSERT_EQ(Run("account passwd alice --password-stdin", "Secret2\n").exit_code, 0);

  Result list = Run("account list");
  ASSERT_EQ(list.exit_code, 0) << list.out;
  // The list columns are separated by tabs: name, UPN or "-", flags, full name.
  EXPECT_THAT(list.out, HasSubstr("HOSTA\\alice\t-\tmust-change-password\tAlice A\n"));
  EXPECT_THAT(list.out, HasSubstr("AzureAD\\gina\tgina@contoso.test\tcloud\t\n"));
  // No stored password hash, which is recognised by its $y$ prefix, may appear in the listing.
  EXPECT_THAT(list.out, Not(HasSubstr("$y$")));

  auto accounts = OpenHere();
  TokenHandle token;
  // An empty domain finds the local account. The right password still fails because the
  // must-change mark is set.
  EXPECT_EQ(accounts->LogonUser("alice", "", "Secret2", &token), kErrorPasswordMustChange)
      << "passwd keeps the must-change mark";
  // A change through the daemon side clears the mark, so the next logon succeeds.
  ASSERT_EQ(accounts->ChangePassword("", "alice", "Secret2", "Secret3"), kErrorSuccess);
  ASSERT_EQ(accounts->LogonUser("alice", "HOSTA", "Secret3", &token), kErrorSuccess);
  // alice.out ends in a newline, so the newline is added to the token SID before comparing.
  EXPECT_EQ(token->user_sid + "\n", alice.out);
  std::string group_sid;
  ASSERT_EQ(accounts->GetLocalGroupSid("Orrin Agent Direct-Connection Users", &group_sid), 0u);
  bool member = false;
  // Alice was never added to the group herself. She is a member only through Authenticated Users,
  // which the tool added.
  ASSERT_EQ(accounts->CheckTokenMembership(*token, group_sid, &member), kErrorSuccess);
  EXPECT_TRUE(member);

  // The member added by name is removed by its well-known SID. `accounts` is still the object
  // opened before the removal.
  ASSERT_EQ(Run("group remove-member " + kGroup + " S-1-5-11").exit_code, 0);
  // Logon by UPN makes a new token. Its groups must reflect the tool's removal even though the
  // accounts were opened earlier.
  ASSERT_EQ(accounts->LogonUser("gina@contoso.test", "", "pw", &token), kErrorSuccess);
  ASSERT_EQ(accounts->CheckTokenMembership(*token, group_sid, &member), kErrorSuccess);
  EXPECT_FALSE(member) << "a removal by the tool shows in the next logon";
}

TEST_F(TellbusctlAccountsTest, ExitCodes) {
  // bob and Team must exist for the "already exists" and membership cases.
  ASSERT_EQ(Run("account add bob").exit_code, 0);
  ASSERT_EQ(Run("group add Team").exit_code, 0);
  struct Case {
    const char* args;
    int exit_code;
    const char* message;
  };
  // Exit code 1 means the command ran and failed, with the system error text. Exit code 2 means
  // bad usage. "group add bob" fails because a group may not take an existing account's name.
  const Case kCases[] = {
      {"account add bob", 1, "already exists"},
      {"account add zed --cloud", 1, "The parameter is incorrect."},
      {"account add", 2, "missing NAME"},
      {"account add zed --bogus", 2, "unknown option --bogus"},
      {"account add zed --upn", 2, "--upn needs a value"},
      {"account passwd bob", 2, "--password-stdin"},
      {"account passwd nobody --password-stdin", 1, "No mapping"},
      {"account frobnicate", 2, "unknown command"},
      {"group add Team", 1, "The specified local group already exists."},
      {"group add bob", 1, "already exists"},
      {"group add-member Team nobody", 1, "No mapping"},
      {"group add-member Missing bob", 1, "The specified local group does not exist."},
      {"group remove-member Team bob", 1, "not a member"},
      {"group add-member Team", 2, "GROUP MEMBER expected"},
      {"group", 2, "missing command"},
  };
  for (const Case& c : kCases) {
    // Every case gets "pw\n" on standard input. Cases without --password-stdin do not need it.
    Result result = Run(c.args, "pw\n");
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args << "\n" << result.out;
    EXPECT_THAT(result.out, HasSubstr(c.message)) << c.args;
  }
  // Adding twice fails with 1. The failed repeat does not undo the first add, so the removal still
  // succeeds.
  ASSERT_EQ(Run("group add-member Team bob").exit_code, 0);
  EXPECT_EQ(Run("group add-member Team bob").exit_code, 1);
  EXPECT_EQ(Run("group remove-member Team bob").exit_code, 0);
}

// The daemon opens the state file more than once (the key vault keeps a connection of its own).
// Each tool run ends with the tool's last connection closing; while the daemon's connections are
// open, that close must leave the write-ahead log and its index in place, or the daemon goes on
// reading a log the tool has deleted and never sees the tool's later changes (nor does the tool see
// the daemon's).
TEST_F(TellbusctlAccountsTest, ToolChangesKeepReachingADaemonThatOpenedTheFileTwice) {
  // One account exists before the daemon side opens the file.
  ASSERT_EQ(Run("account add early --password-stdin", "pw-early\n").exit_code, 0);
  auto accounts = OpenHere();
  std::shared_ptr<StateDb> second_opening;
  std::string message;
  // A second connection to the same file stays open for the rest of the test, as the daemon's key
  // vault keeps one.
  ASSERT_EQ(StateDb::Open(dir_.string(), &second_opening, &message), kErrorSuccess) << message;

  TokenHandle token;
  // The daemon side reads the accounts before the tool adds any more, so later logons must see
  // changes made after that read.
  ASSERT_EQ(accounts->LogonUser("early", "", "pw-early", &token), kErrorSuccess);
  for (const char* name : {"alice", "bob", "carol"}) {
    std::string password = std::string("pw-") + name;
    Result added = Run(std::string("account add ") + name + " --password-stdin", password + "\n");
    ASSERT_EQ(added.exit_code, 0) << added.out;
    EXPECT_EQ(accounts->LogonUser(name, "", password, &token), kErrorSuccess)
        << name << " was added by the tool after the daemon had read the accounts";
  }
  // The log must still exist after several tool runs have each closed their last connection.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "state.db-wal")) << "the daemon's log is in place";

  std::string sid;
  NewAccount dave;
  dave.name = "dave";
  dave.password = "pw-dave";
  // The write now goes the other way: the daemon side adds dave, and the tool must list his SID
  // followed by a tab.
  ASSERT_EQ(accounts->AddAccount(dave, &sid), kErrorSuccess);
  Result list = Run("account list");
  ASSERT_EQ(list.exit_code, 0) << list.out;
  EXPECT_THAT(list.out, HasSubstr(sid + "\t")) << "the daemon's write reaches the tool";
}

}  // namespace
}  // namespace platform
