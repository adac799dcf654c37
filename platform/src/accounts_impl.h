#pragma once

#include <string>
#include <string_view>

#include "accounts_tables.h"
#include "platform/accounts.h"

namespace platform::internal {

// The one Accounts implementation; the tables decide whether it keeps the state file or memory.
class AccountsImpl : public Accounts {
 public:
  // Takes ownership of `db`, whose schema is already made.
  explicit AccountsImpl(sqlite3* db);

  uint32_t LogonUser(std::string_view user, std::string_view domain, std::string_view password,
                     TokenHandle* token) override;
  uint32_t ChangePassword(std::string_view domain, std::string_view user,
                          std::string_view old_password, std::string_view new_password) override;
  uint32_t LookupAccountSid(std::string_view sid, std::string* name, std::string* domain,
                            SidType* type) override;
  uint32_t LookupAccountName(std::string_view account, std::string* sid, std::string* domain,
                             SidType* type) override;
  uint32_t GetAccount(std::string_view sid, AccountInfo* info) override;
  uint32_t ListAccounts(std::vector<AccountInfo>* accounts) override;
  uint32_t GetUserPrincipalName(const Token& token, std::string* upn) override;
  uint32_t CheckTokenMembership(const Token& token, std::string_view sid, bool* is_member) override;
  uint32_t TokenForAccount(std::string_view sid, TokenHandle* token) override;
  uint32_t CreateLocalGroup(std::string_view name, std::string_view comment) override;
  uint32_t AddLocalGroupMember(std::string_view group, std::string_view member_sid) override;
  uint32_t RemoveLocalGroupMember(std::string_view group, std::string_view member_sid) override;
  uint32_t GetLocalGroupSid(std::string_view group, std::string* sid) override;
  uint32_t GetMachineSid(std::string* sid) override;
  uint32_t AddAccount(const NewAccount& account, std::string* sid) override;
  uint32_t SetPassword(std::string_view domain, std::string_view user,
                       std::string_view password) override;

  // The local groups that hold one of `sids`, directly or through another such group, in the
  // order they were created: what a token of another account source gets from these tables.
  uint32_t LocalGroupsHolding(const std::vector<std::string>& sids,
                              std::vector<std::string>* groups);

 private:
  // The domain column for a written domain: "", "." and the computer name mean the machine.
  static std::string StoredDomain(std::string_view domain);
  static std::string DisplayDomain(std::string_view stored);
  static AccountInfo Info(const AccountRow& row);

  // `user` is a principal name, "DOMAIN\name", or a name in `domain`.
  uint32_t FindUser(std::string_view domain, std::string_view user, AccountRow* row);
  uint32_t MakeToken(const AccountRow& row, TokenHandle* token);
  uint32_t LookupDomainSid(const std::string& sid, std::string* name, std::string* domain,
                           SidType* type);
  uint32_t LookupGroupName(const std::string& stored_domain, std::string_view name,
                           std::string* sid, std::string* domain, SidType* type);
  uint32_t PrepareAccount(const NewAccount& account, AccountRow* row);

  AccountTables tables_;
};

}  // namespace platform::internal
