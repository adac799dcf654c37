// Identity from a token, token groups, the credential bag and protected credentials.

#include "xmlapi/sessions/session_identity.h"

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/error.h"
#include "session_test_env.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;
using platform::AccountInfo;
using platform::NewAccount;
using platform::SidType;
using platform::Token;
using platform::TokenHandle;

// Returned by each FakeAccounts method that these tests do not rely on.
constexpr uint32_t kNotSupported = 50;

// Knows a few SIDs by name and the principal names of some users; nothing else.
class FakeAccounts : public platform::Accounts {
 public:
  // An empty `upn` stands for a user without a principal name.
  struct Entry {
    std::string name;
    std::string domain;
    std::string upn;
  };
  // Keyed by the SID string. A SID missing here is one the fake cannot map.
  std::map<std::string, Entry> by_sid;

  // A SID that is not in the map gives kErrorNoneMapped and leaves the outputs alone. A known SID
  // is always reported as kUser, group entries such as Users included.
  uint32_t LookupAccountSid(std::string_view sid, std::string* name, std::string* domain,
                            SidType* type) override {
    auto it = by_sid.find(std::string(sid));
    if (it == by_sid.end()) return platform::kErrorNoneMapped;
    *name = it->second.name;
    *domain = it->second.domain;
    *type = SidType::kUser;
    return platform::kErrorSuccess;
  }
  // Looks the user up by the token's user SID. An empty `upn` is reported as not mapped, which is
  // how the cloud user carol falls back to the account name.
  uint32_t GetUserPrincipalName(const Token& token, std::string* upn) override {
    auto it = by_sid.find(token.user_sid);
    if (it == by_sid.end() || it->second.upn.empty()) return platform::kErrorNoneMapped;
    *upn = it->second.upn;
    return platform::kErrorSuccess;
  }

  uint32_t LogonUser(std::string_view, std::string_view, std::string_view, TokenHandle*) override {
    return kNotSupported;
  }
  uint32_t ChangePassword(std::string_view, std::string_view, std::string_view,
                          std::string_view) override {
    return kNotSupported;
  }
  uint32_t LookupAccountName(std::string_view, std::string*, std::string*, SidType*) override {
    return kNotSupported;
  }
  uint32_t GetAccount(std::string_view, AccountInfo*) override { return kNotSupported; }
  uint32_t ListAccounts(std::vector<AccountInfo>*) override { return kNotSupported; }
  uint32_t CheckTokenMembership(const Token&, std::string_view, bool*) override {
    return kNotSupported;
  }
  uint32_t TokenForAccount(std::string_view, TokenHandle*) override { return kNotSupported; }
  uint32_t CreateLocalGroup(std::string_view, std::string_view) override { return kNotSupported; }
  uint32_t AddLocalGroupMember(std::string_view, std::string_view) override {
    return kNotSupported;
  }
  uint32_t RemoveLocalGroupMember(std::string_view, std::string_view) override {
    return kNotSupported;
  }
  uint32_t GetLocalGroupSid(std::string_view, std::string*) override { return kNotSupported; }
  uint32_t GetMachineSid(std::string*) override { return kNotSupported; }
  uint32_t AddAccount(const NewAccount&, std::string*) override { return kNotSupported; }
  uint32_t SetPassword(std::string_view, std::string_view, std::string_view) override {
    return kNotSupported;
  }
};

// Local (S-1-5-21) and cloud (S-1-12) user SIDs, mapped in SetUp below.
constexpr const char* kLocalUser = "S-1-5-21-100-200-300-1001";
constexpr const char* kCloudUser = "S-1-12-1-11-22-33-44";
constexpr const char* kCloudUserWithoutUpn = "S-1-12-1-55-66-77-88";
constexpr const char* kUsersGroup = "S-1-5-32-545";
// Left out of the fake's map, so it has no name.
constexpr const char* kUnknownGroup = "S-1-5-21-100-200-300-9999";
// Known by name, but its token entry below has only the mandatory flag and no enabled flag.
constexpr const char* kDisabledGroup = "S-1-5-32-544";

// Builds a shared token holding the given user SID and group entries.
TokenHandle MakeToken(const std::string& user_sid, std::vector<platform::TokenGroup> groups = {}) {
  auto token = std::make_shared<Token>();
  token->user_sid = user_sid;
  token->groups = std::move(groups);
  return token;
}

class IdentityTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A fresh fake is installed before each test, so no test sees another's accounts.
    auto accounts = std::make_shared<FakeAccounts>();
    accounts->by_sid = {
        {kLocalUser, {"alice", "HOST1", "alice@example.test"}},
        {kCloudUser, {"bob", "AzureAD", "bob@example.test"}},
        {kCloudUserWithoutUpn, {"carol", "AzureAD", ""}},
        {platform::kSidEveryone, {"Everyone", "", ""}},
        {kUsersGroup, {"Users", "BUILTIN", ""}},
        {kDisabledGroup, {"Administrators", "BUILTIN", ""}},
    };
    platform::SetAccounts(accounts);
  }
};

struct UserCase {
  const char* name;
  const char* sid;
  const char* user_name;
  const char* domain;
};

class UserFromTokenTest : public IdentityTest, public ::testing::WithParamInterface<UserCase> {};

TEST_P(UserFromTokenTest, SetsUserAndDomain) {
  const UserCase& c = GetParam();
  int id = Allocate();
  // The stale values show that both names are overwritten, even with empty strings when the SID is
  // unknown.
  SessionSetUserName(id, "stale");
  SessionSetDomain(id, "STALE");
  SessionSetUserFromToken(id, MakeToken(c.sid));
  EXPECT_EQ(SessionGetUserName(id), c.user_name);
  EXPECT_EQ(SessionGetDomain(id), c.domain);
}

// The name generator turns each case's name field into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Accounts, UserFromTokenTest,
    ::testing::Values(
        UserCase{"LocalAccountGivesAccountName", kLocalUser, "alice", "HOST1"},
        UserCase{"CloudAccountGivesPrincipalName", kCloudUser, "bob@example.test", "AzureAD"},
        UserCase{"CloudAccountWithoutPrincipalName", kCloudUserWithoutUpn, "carol", "AzureAD"},
        UserCase{"UnknownSidLeavesBothEmpty", "S-1-5-21-1-2-3-4", "", ""},
        UserCase{"TokenWithoutUser", "", "", ""}),
    [](const ::testing::TestParamInfo<UserCase>& info) { return info.param.name; });

// A null token clears the user name. Null groups leave the list empty even after the row signs in.
TEST_F(IdentityTest, NullTokenLeavesNamesEmpty) {
  int id = Allocate();
  SessionSetUserName(id, "stale");
  SessionSetUserFromToken(id, nullptr);
  EXPECT_EQ(SessionGetUserName(id), "");
  SessionSetTokenGroups(id, nullptr);
  SessionSetAuthenticated(id, "m");
  EXPECT_TRUE(SessionGetTokenGroups(id).empty());
}

TEST_F(IdentityTest, TokenGroupsAreUserFirstThenEnabledNamedGroupsInOrder) {
  int id = Allocate();
  // From this token, kUnknownGroup is dropped because it has no name and kDisabledGroup because it
  // is not enabled. Enabled groups with a name are kept in token order, after the user SID.
  TokenHandle token =
      MakeToken(kLocalUser, {{kUsersGroup, platform::kSeGroupEnabled | platform::kSeGroupMandatory},
                             {kUnknownGroup, platform::kSeGroupEnabled},
                             {kDisabledGroup, platform::kSeGroupMandatory},
                             {platform::kSidEveryone, platform::kSeGroupEnabled}});
  SessionSetTokenGroups(id, token);
  // The groups are stored, but they are reported only once the row has signed in.
  EXPECT_TRUE(SessionGetTokenGroups(id).empty()) << "only a signed-in session has groups";
  SessionSetAuthenticated(id, "m");
  EXPECT_EQ(SessionGetTokenGroups(id),
            (std::vector<corestring>{kLocalUser, kUsersGroup, platform::kSidEveryone}));

  // A second token replaces the list.
  SessionSetTokenGroups(id, MakeToken(kCloudUser));
  // A token with no groups yields just its user SID.
  EXPECT_EQ(SessionGetTokenGroups(id), (std::vector<corestring>{kCloudUser}));
}

// The next client of a row must not be judged by the groups of the one before.
TEST_F(IdentityTest, TokenGroupsDoNotPassToTheRowsNextClient) {
  // The row is freed and handed out again. Signing in by another method must not bring back the
  // first client's groups.
  int id = Allocate();
  SessionSetTokenGroups(id, MakeToken(kLocalUser, {{kUsersGroup, platform::kSeGroupEnabled}}));
  SessionSetAuthenticated(id, "m");
  SessionFree(id);
  corestring cookie;
  ASSERT_EQ(SessionAllocate(&cookie), id);
  SessionSetAuthenticated(id, "gssapi");
  EXPECT_TRUE(SessionGetTokenGroups(id).empty());
}

// A fresh row reads empty for the protected password and gives the caller's default for an unknown
// auth value.
TEST_F(SessionTest, AuthValuesByContextWithDefaults) {
  int id = Allocate();
  EXPECT_EQ(SessionGetPasswordEncrypted(id), "");
  EXPECT_EQ(SessionGetAuthValue(id, "other", "key", "fallback"), "fallback");

  SessionSetSid(id, "S-1-5-21-1");
  SessionSetPasswordEncrypted(id, "protected-password");
  SessionSetSmartCardPinEncrypted(id, "protected-pin");
  SessionSetAuthValue(id, "other", "key", "value");
  EXPECT_EQ(SessionGetSid(id), "S-1-5-21-1");
  // The SID is stored as the "SID" value of kWindowsPasswordContext.
  EXPECT_EQ(SessionGetAuthValue(id, kWindowsPasswordContext, "SID", "x"), "S-1-5-21-1");
  EXPECT_EQ(SessionGetPasswordEncrypted(id), "protected-password");
  EXPECT_EQ(SessionGetSmartCardPinEncrypted(id), "protected-pin");
  EXPECT_EQ(SessionGetAuthValue(id, "other", "key", ""), "value");
  // The "other" context holds only "key", so asking it for "sid" gives the fallback.
  EXPECT_EQ(SessionGetAuthValue(id, "other", "sid", "none"), "none");

  // Setting the password to empty clears it.
  SessionSetPasswordEncrypted(id, "");
  EXPECT_EQ(SessionGetPasswordEncrypted(id), "");
  EXPECT_EQ(SessionGetPasswordEncrypted(Allocate()), "");
}

// The inputs include multi-byte UTF-8 text and a 4096-character string. Each must come back
// exactly.
TEST(CredentialProtectionTest, RoundTripsAnyText) {
  for (const corestring& clear :
       {corestring("secret"), corestring("p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac"),
        corestring("\xf0\x9f\x98\x80 emoji"), corestring(4096, 'x')}) {
    corestring protected_text = protectCredential(clear);
    ASSERT_FALSE(protected_text.empty());
    // The protected text must not contain the clear text, and it must decode as Base64.
    EXPECT_EQ(protected_text.find(clear), std::string::npos);
    EXPECT_FALSE(protected_text.base64Decode().empty()) << "Base64 text";
    EXPECT_EQ(unprotectCredential(protected_text), clear);
  }
}

// Every input that protectCredential did not produce in this process gives empty text rather than
// an error.
TEST(CredentialProtectionTest, EmptyOrForeignInputGivesEmptyText) {
  EXPECT_EQ(protectCredential(""), "");
  EXPECT_EQ(unprotectCredential(""), "");
  EXPECT_EQ(unprotectCredential("not base64 at all!"), "");
  // Text that is valid Base64 but was not produced by protectCredential gives empty text.
  EXPECT_EQ(unprotectCredential(corestring("secret").base64Encode()), "");

  std::vector<uint8_t> bytes = protectCredential("secret").base64Decode();
  ASSERT_FALSE(bytes.empty());
  // Flipping one bit in the middle byte must make unprotecting fail, so altered text is rejected.
  bytes[bytes.size() / 2] ^= 0x01;
  EXPECT_EQ(unprotectCredential(corestring::base64Encode(bytes)), "");
}

// What one process protected means nothing to another.
TEST(CredentialProtectionTest, AnotherProcessCannotUnprotect) {
  // A forked child protects a value and sends it through a pipe. The parent then tries to
  // unprotect it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child closes its unused read end. `_exit` skips the atexit handlers and static
    // destructors that the test process set up.
    close(fds[0]);
    corestring text = protectCredential("secret");
    ssize_t written = write(fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  // The parent closes the write end so that read returns 0 once the child has exited.
  close(fds[1]);
  std::string received;
  char buffer[256];
  // Reads until end of file (0) or an error (-1), appending each chunk.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A normal exit with status 0 means the child wrote its whole protected text.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(unprotectCredential(received), "");
}

}  // namespace
}  // namespace xmlapi::testing
