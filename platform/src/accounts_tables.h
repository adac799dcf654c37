#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite_util.h"

namespace platform::internal {

// The domain column of the machine's own accounts; its display name is the computer name, which
// may change without touching the tables.
inline constexpr char kMachineDomain[] = "";
// The domain of every cloud account.
inline constexpr char kCloudDomain[] = "AzureAD";
// The first RID handed out in a domain.
inline constexpr int64_t kFirstRid = 1000;
// The RID of a domain's "Domain Users" group, which every account of the domain belongs to.
inline constexpr uint32_t kDomainUsersRid = 513;

// One row of acct_accounts. The hash never leaves the account code.
struct AccountRow {
  std::string domain;  // kMachineDomain for the machine's accounts
  std::string name;
  std::string sid;
  std::string full_name;
  std::string upn;
  std::string hash;  // empty: the account has no password
  bool must_change_password = false;
  bool password_expired = false;
  bool disabled = false;
  bool cloud = false;
};

struct GroupRow {
  std::string sid;
  std::string name;
  std::string comment;
};

// The statements that create the acct_ tables; safe to run again on an existing file.
extern const char kAccountSchema[];

// The account tables over one SQLite connection (a state file or an in-memory database). Each
// call is one short statement or transaction under the object's mutex; the busy timeout covers
// other processes. Names and UPNs compare without regard to case; SIDs are stored canonical.
// Every call returns a Windows error number: 1332 no such row, 1009 a database failure.
class AccountTables {
 public:
  // Takes ownership of `db`, whose schema is already made.
  explicit AccountTables(sqlite3* db);
  ~AccountTables();
  AccountTables(const AccountTables&) = delete;
  AccountTables& operator=(const AccountTables&) = delete;

  uint32_t FindAccountByName(std::string_view domain, std::string_view name, AccountRow* row);
  uint32_t FindAccountByUpn(std::string_view upn, AccountRow* row);
  uint32_t FindAccountBySid(std::string_view sid, AccountRow* row);
  // Every account, by domain and name.
  uint32_t ListAccounts(std::vector<AccountRow>* rows);

  // Inserts `row`. Unless it already has a SID (cloud accounts), it gets the next RID of its
  // domain, whose sub-authorities are made on first use. 183 when the name, the UPN or (on the
  // machine) a local group of the name is taken. `row->domain` takes the domain's first spelling.
  uint32_t InsertAccount(AccountRow* row);
  // Replaces the hash, optionally clearing must-change and expired. With `expected_hash` non-empty
  // only while that is still the stored hash (86 otherwise), so concurrent changes don't both win.
  uint32_t UpdateHash(std::string_view sid, std::string_view expected_hash,
                      std::string_view new_hash, bool clear_marks);

  // The "S-1-5-21-a-b-c" prefix of a domain that has one (1332 otherwise).
  uint32_t DomainPrefix(std::string_view domain, std::string* prefix);
  // The machine's own prefix, made as for its first account when it has none yet.
  uint32_t MachinePrefix(std::string* prefix);
  // The domain whose prefix is `prefix` (1332 when none).
  uint32_t DomainOfPrefix(std::string_view prefix, std::string* domain);

  // Creates a local group with the next RID of the machine's domain: 1379 when it exists, 183
  // when a machine account has the name.
  uint32_t CreateGroup(std::string_view name, std::string_view comment, std::string* sid);
  uint32_t FindGroupByName(std::string_view name, GroupRow* row);               // 1376 when missing
  uint32_t FindGroupBySid(std::string_view sid, GroupRow* row);                 // 1332 when missing
  uint32_t AddMember(std::string_view group_sid, std::string_view member_sid);  // 1378 dup
  uint32_t RemoveMember(std::string_view group_sid, std::string_view member_sid);  // 1377 none
  // Local groups that hold one of `sids`, directly or through another such group, in the order
  // the groups were created.
  uint32_t GroupsHolding(const std::vector<std::string>& sids, std::vector<std::string>* groups);

 private:
  uint32_t FindAccount(const Statement& statement, std::string_view key1, std::string_view key2,
                       AccountRow* row);
  // The prefix, next RID and first spelling of `domain`, made when it has none yet; inside a
  // transaction.
  uint32_t FindOrMakeDomain(std::string_view domain, std::string* prefix, int64_t* rid,
                            std::string* spelling);
  // As FindOrMakeDomain, then takes the RID, moving the domain's next RID on.
  uint32_t NextRid(std::string_view domain, std::string* prefix, int64_t* rid,
                   std::string* spelling);
  bool MachineNameTaken(const Statement& statement, std::string_view name, bool* taken);
  uint32_t Begin();
  uint32_t Commit();
  void Rollback();

  std::mutex mu_;
  sqlite3* db_;
  Statement account_by_name_, account_by_upn_, account_by_sid_, list_accounts_;
  Statement insert_account_, update_hash_, update_hash_if_;
  Statement domain_by_name_, domain_by_prefix_, insert_domain_, bump_rid_;
  Statement group_by_name_, group_by_sid_, insert_group_, insert_member_, delete_member_;
  Statement groups_holding_;
  bool prepared_ = false;
};

}  // namespace platform::internal
