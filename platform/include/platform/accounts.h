#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Well-known SIDs every token carries.
inline constexpr const char* kSidEveryone = "S-1-1-0";
inline constexpr const char* kSidNetwork = "S-1-5-2";
inline constexpr const char* kSidAuthenticatedUsers = "S-1-5-11";

// Group attribute bits of a token group.
inline constexpr uint32_t kSeGroupMandatory = 0x1;
inline constexpr uint32_t kSeGroupEnabledByDefault = 0x2;
inline constexpr uint32_t kSeGroupEnabled = 0x4;

// What a SID names.
enum class SidType { kUser = 1, kGroup = 2, kDomain = 3, kAlias = 4, kWellKnownGroup = 5 };

struct TokenGroup {
  std::string sid;
  uint32_t attributes = kSeGroupMandatory | kSeGroupEnabledByDefault | kSeGroupEnabled;
};

// An access token: the identity a logon produced. Immutable once made; shared by handle.
struct Token {
  std::string user_sid;
  // In token order: Everyone, Network, Authenticated Users, the account's groups (its domain's
  // "Domain Users", RID 513; none for a cloud account), then, in the order they were created,
  // every local group that has the user, one of those SIDs or an earlier such group as member.
  std::vector<TokenGroup> groups;
};
using TokenHandle = std::shared_ptr<const Token>;

// One account of the account database.
struct AccountInfo {
  std::string domain;  // the machine's computer name for local accounts
  std::string name;
  std::string sid;
  std::string full_name;
  std::string upn;  // user principal name; required for cloud accounts
  bool must_change_password = false;
  bool password_expired = false;
  bool disabled = false;
  bool cloud = false;  // SID S-1-12-1-...
};

// Options of a new account (tellbusctl account add).
struct NewAccount {
  std::string domain;  // empty: the machine itself
  std::string name;
  std::string password;
  std::string full_name;
  std::string upn;
  bool must_change_password = false;
  bool password_expired = false;
  bool disabled = false;
  bool cloud = false;
};

// The local account database: accounts, SIDs, local groups and logons.
// Names compare without regard to case. A user name "DOMAIN\name" names another domain's
// account; a name with "@" is a user principal name. Every call returns a Windows error number
// and is thread-safe. Password hashes never leave the implementation and are never logged.
class Accounts {
 public:
  virtual ~Accounts() = default;

  // Network logon. 1326 bad name or password (costing the same time as a good one), 1331
  // disabled, 1907 must change, 1330 expired. An empty domain means the machine's own domain
  // unless `user` is a principal name.
  virtual uint32_t LogonUser(std::string_view user, std::string_view domain,
                             std::string_view password, TokenHandle* token) = 0;
  // 86 when `old_password` is wrong or the account unknown, 2245 when the new one is empty, 1331
  // when disabled; success clears the must-change and expired marks.
  virtual uint32_t ChangePassword(std::string_view domain, std::string_view user,
                                  std::string_view old_password, std::string_view new_password) = 0;

  // SID to name and domain (1332 when unknown). Well-known SIDs have names too
  // ("Everyone", "NT AUTHORITY\NETWORK", "NT AUTHORITY\Authenticated Users").
  virtual uint32_t LookupAccountSid(std::string_view sid, std::string* name, std::string* domain,
                                    SidType* type) = 0;
  // "name", "DOMAIN\name" or a principal name to SID (1332 when unknown).
  virtual uint32_t LookupAccountName(std::string_view account, std::string* sid,
                                     std::string* domain, SidType* type) = 0;
  virtual uint32_t GetAccount(std::string_view sid, AccountInfo* info) = 0;
  virtual uint32_t ListAccounts(std::vector<AccountInfo>* accounts) = 0;

  // The user principal name of the token's user (the stand-in of asking it while impersonating);
  // 1332 when the account has none.
  virtual uint32_t GetUserPrincipalName(const Token& token, std::string* upn) = 0;
  // Whether `sid` is the token's user or one of its enabled groups.
  virtual uint32_t CheckTokenMembership(const Token& token, std::string_view sid,
                                        bool* is_member) = 0;
  // A fresh token for an existing account (certificate mapping, tests).
  virtual uint32_t TokenForAccount(std::string_view sid, TokenHandle* token) = 0;

  // Local groups of the machine: SIDs of the machine's domain, RIDs shared with its accounts.
  // 1379 when the group exists already (183 when an account has the name); 1376 no such group;
  // members are SIDs (87 malformed): 1378 already a member, 1377 not a member.
  virtual uint32_t CreateLocalGroup(std::string_view name, std::string_view comment) = 0;
  virtual uint32_t AddLocalGroupMember(std::string_view group, std::string_view member_sid) = 0;
  virtual uint32_t RemoveLocalGroupMember(std::string_view group, std::string_view member_sid) = 0;
  virtual uint32_t GetLocalGroupSid(std::string_view group, std::string* sid) = 0;
  // The SID of the machine itself ("S-1-5-21-a-b-c"), under which its accounts and local groups
  // have their RIDs; made on first use, as every machine has one.
  virtual uint32_t GetMachineSid(std::string* sid) = 0;

  // Administration (tellbusctl account ...). 183 when the account, its UPN or (on the machine) a
  // local group of the name exists; 87 for a bad name or a cloud account without UPN. An empty
  // password makes an account that cannot log on until SetPassword.
  virtual uint32_t AddAccount(const NewAccount& account, std::string* sid) = 0;
  // Sets the password without the old one, leaving the must-change and expired marks as they
  // are; 1332 unknown account, 2245 empty password.
  virtual uint32_t SetPassword(std::string_view domain, std::string_view user,
                               std::string_view password) = 0;
};

// The identifier authority of a SID string ("S-1-12-1-..." gives 12); -1 when malformed.
int64_t SidIdentifierAuthority(std::string_view sid);

class StateDb;

// An account database on tables of the state file (prefix acct_); 1009 with `message` when the
// tables cannot be made.
uint32_t OpenAccounts(StateDb& db, std::shared_ptr<Accounts>* accounts, std::string* message);
// An empty account database held in memory.
std::shared_ptr<Accounts> NewMemoryAccounts();

// Tests only: the yescrypt cost of new password hashes (1 cheapest; 0 restores libcrypt's
// default). Hashing at the default cost is slow on purpose.
void SetPasswordHashCostForTesting(unsigned long cost);

// The account database this process uses; until SetAccounts() is called, an empty in-memory one.
// SetAccounts is called at start-up before other threads use the database.
Accounts& AccountsService();
void SetAccounts(std::shared_ptr<Accounts> accounts);

}  // namespace platform
