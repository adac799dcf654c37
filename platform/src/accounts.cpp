// The account database's rules (logon, password change, look-ups, tokens, local groups) over the
// acct_ tables, whether those live in the state file or in memory.
#include <algorithm>

#include "accounts_impl.h"
#include "password_hash.h"
#include "platform/error.h"
#include "platform/machine_facts.h"
#include "sid.h"

namespace platform::internal {

namespace {

// PrepareAccount appends four random sub-authorities to this prefix to make the SID of each cloud
// account.
constexpr char kCloudSidPrefix[] = "S-1-12-1-";
// The name answered for the kDomainUsersRid group of a stored domain. That group has no row of its
// own; LookupGroupName matches the name without regard to case.
constexpr char kDomainUsersName[] = "Domain Users";
// Characters an account or group name may not hold; "@" is kept out because a name with it is
// taken for a principal name, and "\" because it separates the domain.
constexpr std::string_view kForbiddenNameChars = "\"/\\[]:;|=,+*?<>@";
// Domains of the well-known SIDs, which hold no accounts of ours.
constexpr std::string_view kReservedDomains[] = {"NT AUTHORITY", "BUILTIN"};

// "DOMAIN\name" taken apart; `qualified` says whether a domain was written.
struct AccountName {
  std::string_view domain;
  std::string_view name;
  bool qualified = false;
};

// Splits at the first backslash only: "CORP\a\b" gives domain "CORP" and name "a\b". "\name"
// counts as qualified with an empty domain, which StoredDomain then takes for the machine.
AccountName SplitAccountName(std::string_view account) {
  size_t slash = account.find('\\');
  if (slash == std::string_view::npos) return {{}, account, false};
  return {account.substr(0, slash), account.substr(slash + 1), true};
}

// An '@' makes a principal name only without a backslash, so "CORP\a@b" is read as a qualified
// account name.
bool IsPrincipalName(std::string_view user) {
  return user.find('@') != std::string_view::npos && user.find('\\') == std::string_view::npos;
}

// Refuses an empty name, the forbidden characters, and control bytes 0x00 to 0x1F and 0x7F. The
// cast to unsigned char keeps bytes above 0x7F, such as those of UTF-8, allowed.
bool ValidName(std::string_view name) {
  if (name.empty() || name.find_first_of(kForbiddenNameChars) != std::string_view::npos) {
    return false;
  }
  return std::ranges::none_of(name, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// Needs at least one character on each side of the first '@': "a@b" passes, while "@b", "a@" and
// any text holding a backslash fail.
bool ValidPrincipalName(std::string_view upn) {
  size_t at = upn.find('@');
  return at != std::string_view::npos && at > 0 && at + 1 < upn.size() &&
         upn.find('\\') == std::string_view::npos;
}

// The match ignores case, so "nt authority" is reserved as well.
bool ReservedDomain(std::string_view domain) {
  return std::ranges::any_of(
      kReservedDomains, [&](std::string_view reserved) { return EqualsNoCase(domain, reserved); });
}

// The SID of the domain an account SID belongs to (the SID less its RID).
std::string DomainOfSid(std::string_view sid) {
  // "S-1-5-21-1-2-3-1001" gives "S-1-5-21-1-2-3"; a text without a dash gives "".
  size_t dash = sid.rfind('-');
  return dash == std::string_view::npos ? std::string() : std::string(sid.substr(0, dash));
}

}  // namespace

AccountsImpl::AccountsImpl(sqlite3* db) : tables_(db) {}

// Machine rows are stored under kMachineDomain, and DisplayDomain turns that back into
// ComputerName() when read, so the stored value does not depend on the current computer name.
std::string AccountsImpl::StoredDomain(std::string_view domain) {
  if (domain.empty() || domain == "." || EqualsNoCase(domain, ComputerName())) {
    return kMachineDomain;
  }
  return std::string(domain);
}

std::string AccountsImpl::DisplayDomain(std::string_view stored) {
  return stored == kMachineDomain ? ComputerName() : std::string(stored);
}

AccountInfo AccountsImpl::Info(const AccountRow& row) {
  AccountInfo info;
  info.domain = DisplayDomain(row.domain);
  info.name = row.name;
  info.sid = row.sid;
  info.full_name = row.full_name;
  info.upn = row.upn;
  info.must_change_password = row.must_change_password;
  info.password_expired = row.password_expired;
  info.disabled = row.disabled;
  info.cloud = row.cloud;
  return info;
}

// A principal name ignores `domain`, and a domain written in `user` overrides it. For example,
// user "CORP\ann" with domain "X" looks up ann in CORP.
uint32_t AccountsImpl::FindUser(std::string_view domain, std::string_view user, AccountRow* row) {
  if (IsPrincipalName(user)) return tables_.FindAccountByUpn(user, row);
  AccountName split = SplitAccountName(user);
  if (split.qualified) domain = split.domain;
  return tables_.FindAccountByName(StoredDomain(domain), split.name, row);
}

// held[0] is the user's SID: it becomes user_sid rather than a group, hence i starts at 1. It
// still goes to GroupsHolding, so groups that hold the user directly count. An account with SID
// prefix-1001 also gets prefix-kDomainUsersRid unless it is a cloud account.
uint32_t AccountsImpl::MakeToken(const AccountRow& row, TokenHandle* token) {
  auto made = std::make_shared<Token>();
  made->user_sid = row.sid;
  std::vector<std::string> held = {row.sid, kSidEveryone, kSidNetwork, kSidAuthenticatedUsers};
  if (!row.cloud) held.push_back(DomainOfSid(row.sid) + "-" + std::to_string(kDomainUsersRid));
  std::vector<std::string> local_groups;
  if (uint32_t error = tables_.GroupsHolding(held, &local_groups)) return error;
  for (size_t i = 1; i < held.size(); ++i) made->groups.push_back({held[i]});
  for (std::string& sid : local_groups) made->groups.push_back({std::move(sid)});
  *token = std::move(made);
  return kErrorSuccess;
}

// The password is checked before any mark of the account, so that without the password every
// failure reads 1326 and nothing about the account shows.
uint32_t AccountsImpl::LogonUser(std::string_view user, std::string_view domain,
                                 std::string_view password, TokenHandle* token) {
  AccountRow row;
  uint32_t error = FindUser(domain, user, &row);
  // An unknown name still runs a dummy password check, so it costs about the same time as a known
  // name with a wrong password before answering 1326.
  if (error == kErrorNoneMapped) {
    VerifyDummyPassword(password);
    return kErrorLogonFailure;
  }
  if (error) return error;
  if (!VerifyPassword(password, row.hash)) return kErrorLogonFailure;
  // The marks are checked in a fixed order, so a disabled account that must also change its
  // password reads kErrorAccountDisabled.
  if (row.disabled) return kErrorAccountDisabled;
  if (row.must_change_password) return kErrorPasswordMustChange;
  if (row.password_expired) return kErrorPasswordExpired;
  return MakeToken(row, token);
}

// An unknown account answers 86 like a wrong password, after the same work, so that the call
// does not tell which names exist.
uint32_t AccountsImpl::ChangePassword(std::string_view domain, std::string_view user,
                                      std::string_view old_password,
                                      std::string_view new_password) {
  // An empty new password is refused before any look-up.
  if (new_password.empty()) return kErrorPasswordPolicy;
  AccountRow row;
  uint32_t error = FindUser(domain, user, &row);
  if (error == kErrorNoneMapped) {
    VerifyDummyPassword(old_password);
    return kErrorWrongOldPassword;
  }
  if (error) return error;
  if (!VerifyPassword(old_password, row.hash)) return kErrorWrongOldPassword;
  if (row.disabled) return kErrorAccountDisabled;
  std::string hash = HashPassword(new_password);
  if (hash.empty()) return kErrorPasswordPolicy;
  // Passing row.hash makes the write conditional. If another caller changes the password between
  // the read and this write, no row matches and the answer is kErrorWrongOldPassword. clear_marks
  // drops the must-change and expired marks.
  return tables_.UpdateHash(row.sid, row.hash, hash, /*clear_marks=*/true);
}

uint32_t AccountsImpl::LookupAccountSid(std::string_view sid, std::string* name,
                                        std::string* domain, SidType* type) {
  // An empty canonical form means `sid` is malformed.
  std::string canonical = CanonicalSid(sid);
  if (canonical.empty()) return kErrorInvalidParameter;
  // Well-known SIDs are answered first and never reach the tables.
  if (const WellKnownSid* known = FindWellKnownSid(canonical)) {
    *name = known->name;
    *domain = known->domain;
    *type = SidType::kWellKnownGroup;
    return kErrorSuccess;
  }
  AccountRow account;
  uint32_t error = tables_.FindAccountBySid(canonical, &account);
  // kErrorNoneMapped means "try the next kind"; any other error ends the search.
  if (error != kErrorNoneMapped) {
    if (error) return error;
    *name = account.name;
    *domain = DisplayDomain(account.domain);
    *type = SidType::kUser;
    return kErrorSuccess;
  }
  GroupRow group;
  error = tables_.FindGroupBySid(canonical, &group);
  if (error != kErrorNoneMapped) {
    if (error) return error;
    *name = group.name;
    *domain = ComputerName();
    *type = SidType::kAlias;
    return kErrorSuccess;
  }
  // Last come the SIDs with no row of their own: a domain's own SID and its Domain Users group.
  return LookupDomainSid(canonical, name, domain, type);
}

// A domain's own SID, or its "Domain Users" group.
uint32_t AccountsImpl::LookupDomainSid(const std::string& sid, std::string* name,
                                       std::string* domain, SidType* type) {
  std::string stored;
  // The whole SID is a stored domain prefix, so the name and the domain are both that domain's
  // display name.
  if (tables_.DomainOfPrefix(sid, &stored) == kErrorSuccess) {
    *name = *domain = DisplayDomain(stored);
    *type = SidType::kDomain;
    return kErrorSuccess;
  }
  // For example, "S-1-5-21-1-2-3-" followed by kDomainUsersRid strips to "S-1-5-21-1-2-3". When
  // that prefix belongs to a stored domain, the SID is that domain's Domain Users group.
  if (sid.ends_with("-" + std::to_string(kDomainUsersRid)) &&
      tables_.DomainOfPrefix(DomainOfSid(sid), &stored) == kErrorSuccess) {
    *name = kDomainUsersName;
    *domain = DisplayDomain(stored);
    *type = SidType::kGroup;
    return kErrorSuccess;
  }
  return kErrorNoneMapped;
}

// Unqualified names are searched as the system does: well-known names, then the machine's
// accounts, then its local groups.
uint32_t AccountsImpl::LookupAccountName(std::string_view account, std::string* sid,
                                         std::string* domain, SidType* type) {
  AccountRow row;
  // Principal names are looked up in the upn column only.
  if (IsPrincipalName(account)) {
    if (uint32_t error = tables_.FindAccountByUpn(account, &row)) return error;
    *sid = row.sid;
    *domain = DisplayDomain(row.domain);
    *type = SidType::kUser;
    return kErrorSuccess;
  }
  AccountName split = SplitAccountName(account);
  // !split.qualified tells FindWellKnownName that the name came without a domain.
  if (const WellKnownSid* known = FindWellKnownName(split.domain, split.name, !split.qualified)) {
    *sid = known->sid;
    *domain = known->domain;
    *type = SidType::kWellKnownGroup;
    return kErrorSuccess;
  }
  // A name without a domain is taken as one of the machine's.
  std::string stored = StoredDomain(split.domain);
  uint32_t error = tables_.FindAccountByName(stored, split.name, &row);
  if (error != kErrorNoneMapped) {
    if (error) return error;
    *sid = row.sid;
    *domain = DisplayDomain(row.domain);
    *type = SidType::kUser;
    return kErrorSuccess;
  }
  return LookupGroupName(stored, split.name, sid, domain, type);
}

// A local group of the machine, or a domain's "Domain Users".
uint32_t AccountsImpl::LookupGroupName(const std::string& stored_domain, std::string_view name,
                                       std::string* sid, std::string* domain, SidType* type) {
  // Only the machine holds local groups, so other domains go straight to the Domain Users check.
  // FindGroupByName reports absence as kErrorNoSuchAlias, not kErrorNoneMapped.
  if (stored_domain == kMachineDomain) {
    GroupRow group;
    uint32_t error = tables_.FindGroupByName(name, &group);
    if (error != kErrorNoSuchAlias) {
      if (error) return error;
      *sid = group.sid;
      *domain = ComputerName();
      *type = SidType::kAlias;
      return kErrorSuccess;
    }
  }
  std::string prefix;
  // Domain Users is answered for any domain with a stored prefix, the machine included. A domain
  // that was never created has no prefix and gets kErrorNoneMapped.
  if (EqualsNoCase(name, kDomainUsersName) &&
      tables_.DomainPrefix(stored_domain, &prefix) == kErrorSuccess) {
    *sid = prefix + "-" + std::to_string(kDomainUsersRid);
    *domain = DisplayDomain(stored_domain);
    *type = SidType::kGroup;
    return kErrorSuccess;
  }
  return kErrorNoneMapped;
}

uint32_t AccountsImpl::GetAccount(std::string_view sid, AccountInfo* info) {
  AccountRow row;
  // A malformed SID canonicalizes to "", which FindAccountBySid answers with kErrorNoneMapped.
  if (uint32_t error = tables_.FindAccountBySid(CanonicalSid(sid), &row)) return error;
  *info = Info(row);
  return kErrorSuccess;
}

uint32_t AccountsImpl::ListAccounts(std::vector<AccountInfo>* accounts) {
  std::vector<AccountRow> rows;
  if (uint32_t error = tables_.ListAccounts(&rows)) return error;
  accounts->clear();
  for (const AccountRow& row : rows) accounts->push_back(Info(row));
  return kErrorSuccess;
}

uint32_t AccountsImpl::GetUserPrincipalName(const Token& token, std::string* upn) {
  AccountRow row;
  if (uint32_t error = tables_.FindAccountBySid(CanonicalSid(token.user_sid), &row)) return error;
  // An account without a UPN answers kErrorNoneMapped.
  if (row.upn.empty()) return kErrorNoneMapped;
  *upn = row.upn;
  return kErrorSuccess;
}

uint32_t AccountsImpl::CheckTokenMembership(const Token& token, std::string_view sid,
                                            bool* is_member) {
  std::string wanted = CanonicalSid(sid);
  if (wanted.empty()) return kErrorInvalidParameter;
  // The user SID matches whatever its attributes, while a group matches only with kSeGroupEnabled
  // set. Both sides are canonicalized, so texts that CanonicalSid maps to the same form compare
  // equal.
  bool found = CanonicalSid(token.user_sid) == wanted;
  for (const TokenGroup& group : token.groups) {
    // The scan stops at the first match.
    if (found) break;
    found = (group.attributes & kSeGroupEnabled) && CanonicalSid(group.sid) == wanted;
  }
  *is_member = found;
  return kErrorSuccess;
}

uint32_t AccountsImpl::TokenForAccount(std::string_view sid, TokenHandle* token) {
  AccountRow row;
  if (uint32_t error = tables_.FindAccountBySid(CanonicalSid(sid), &row)) return error;
  return MakeToken(row, token);
}

uint32_t AccountsImpl::CreateLocalGroup(std::string_view name, std::string_view comment) {
  // A name that is already taken by a group or a machine account is refused by CreateGroup.
  if (!ValidName(name)) return kErrorInvalidParameter;
  std::string sid;
  return tables_.CreateGroup(name, comment, &sid);
}

// Members may be any well-formed SID, also of a domain this database does not hold.
uint32_t AccountsImpl::AddLocalGroupMember(std::string_view group, std::string_view member_sid) {
  // Members are stored in canonical form, the only form SidArray passes to the membership walk.
  std::string member = CanonicalSid(member_sid);
  if (member.empty()) return kErrorInvalidParameter;
  GroupRow row;
  // An unknown group answers kErrorNoSuchAlias.
  if (uint32_t error = tables_.FindGroupByName(group, &row)) return error;
  return tables_.AddMember(row.sid, member);
}

uint32_t AccountsImpl::RemoveLocalGroupMember(std::string_view group, std::string_view member_sid) {
  std::string member = CanonicalSid(member_sid);
  if (member.empty()) return kErrorInvalidParameter;
  GroupRow row;
  if (uint32_t error = tables_.FindGroupByName(group, &row)) return error;
  return tables_.RemoveMember(row.sid, member);
}

uint32_t AccountsImpl::GetLocalGroupSid(std::string_view group, std::string* sid) {
  GroupRow row;
  if (uint32_t error = tables_.FindGroupByName(group, &row)) return error;
  *sid = row.sid;
  return kErrorSuccess;
}

uint32_t AccountsImpl::LocalGroupsHolding(const std::vector<std::string>& sids,
                                          std::vector<std::string>* groups) {
  return tables_.GroupsHolding(sids, groups);
}

// The first call creates the machine domain with a random prefix; later calls return the same one.
uint32_t AccountsImpl::GetMachineSid(std::string* sid) { return tables_.MachinePrefix(sid); }

// Checks a new account and settles its domain: the machine's, another domain's, or the cloud's.
uint32_t AccountsImpl::PrepareAccount(const NewAccount& account, AccountRow* row) {
  // The account is checked before any field of *row is set.
  if (!ValidName(account.name) || ReservedDomain(account.domain)) return kErrorInvalidParameter;
  // A password holding a NUL byte is refused.
  if (account.password.find('\0') != std::string::npos) return kErrorInvalidParameter;
  if (!account.upn.empty() && !ValidPrincipalName(account.upn)) return kErrorInvalidParameter;
  bool cloud_domain = EqualsNoCase(account.domain, kCloudDomain);
  if (account.cloud) {
    // A cloud account needs a UPN and a domain that is empty or the cloud domain.
    if (account.upn.empty() || !(account.domain.empty() || cloud_domain)) {
      return kErrorInvalidParameter;
    }
    // The SID is chosen here. An empty result from RandomSubAuthorities is reported as out of
    // memory.
    std::string random = RandomSubAuthorities(4);
    if (random.empty()) return kErrorNotEnoughMemory;
    row->sid = kCloudSidPrefix + random;
    row->domain = kCloudDomain;
  } else {
    // A non-cloud account cannot claim the cloud domain. Its SID stays empty, so InsertAccount
    // takes the next RID of its domain.
    if (cloud_domain) return kErrorInvalidParameter;
    row->domain = StoredDomain(account.domain);
  }
  row->name = account.name;
  row->full_name = account.full_name;
  row->upn = account.upn;
  row->must_change_password = account.must_change_password;
  row->password_expired = account.password_expired;
  row->disabled = account.disabled;
  row->cloud = account.cloud;
  return kErrorSuccess;
}

uint32_t AccountsImpl::AddAccount(const NewAccount& account, std::string* sid) {
  AccountRow row;
  if (uint32_t error = PrepareAccount(account, &row)) return error;
  // Without a password no hash is computed and the hash column holds "".
  if (!account.password.empty()) {
    row.hash = HashPassword(account.password);
    if (row.hash.empty()) return kErrorPasswordPolicy;
  }
  // InsertAccount may fill row.sid and rewrite row.domain to its stored spelling, hence *sid is
  // read after it.
  if (uint32_t error = tables_.InsertAccount(&row)) return error;
  *sid = row.sid;
  return kErrorSuccess;
}

uint32_t AccountsImpl::SetPassword(std::string_view domain, std::string_view user,
                                   std::string_view password) {
  // Sets the password without the old one: the empty expected hash makes the update unconditional,
  // and the marks are kept.
  if (password.empty()) return kErrorPasswordPolicy;
  AccountRow row;
  if (uint32_t error = FindUser(domain, user, &row)) return error;
  std::string hash = HashPassword(password);
  if (hash.empty()) return kErrorPasswordPolicy;
  return tables_.UpdateHash(row.sid, /*expected_hash=*/{}, hash, /*clear_marks=*/false);
}

}  // namespace platform::internal
