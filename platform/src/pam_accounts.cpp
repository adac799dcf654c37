// The machine's users through PAM and the name service, beside the local tables that keep the
// machine's local groups (which may hold Unix SIDs), other domains' and cloud accounts.
#include "pam_accounts.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "pam_logon.h"
#include "platform/error.h"
#include "platform/machine_facts.h"
#include "sid.h"
#include "unix_identities.h"

namespace platform::internal {

namespace {

using Clock = std::chrono::steady_clock;

// How long PAM takes to refuse a user the name service knows, so that a user it does not know
// costs as much: a PAM stack is free to answer an unknown user at once. A moving average of the
// recent attempts; before the first one nothing is padded.
class LogonCost {
 public:
  void Record(Clock::duration spent) {
    int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(spent).count();
    int64_t average = average_us_.load(std::memory_order_relaxed);
    average_us_.store(average == 0 ? now : average + (now - average) / 8,
                      std::memory_order_relaxed);
  }
  void PadUnknown(Clock::duration spent) const {
    std::chrono::microseconds average(average_us_.load(std::memory_order_relaxed));
    if (average > spent) std::this_thread::sleep_for(average - spent);
  }

 private:
  std::atomic<int64_t> average_us_{0};
};

bool IsMachineDomain(std::string_view domain) {
  return domain.empty() || domain == "." || EqualsNoCase(domain, ComputerName());
}

// The user name of the machine that `user` (in `domain`) names: "name@<DnsDomainName>",
// "<ComputerName>\name", or a plain name in the machine's domain; false for anything else.
bool MachineUserName(std::string_view domain, std::string_view user, std::string_view* name) {
  size_t slash = user.find('\\');
  if (slash == std::string_view::npos) {
    size_t at = user.rfind('@');
    if (at != std::string_view::npos) {
      if (at == 0 || !EqualsNoCase(user.substr(at + 1), DnsDomainName())) return false;
      *name = user.substr(0, at);
      return true;
    }
  } else {
    domain = user.substr(0, slash);
    user = user.substr(slash + 1);
  }
  if (!IsMachineDomain(domain)) return false;
  *name = user;
  return true;
}

AccountInfo InfoOf(const UnixUser& user) {
  AccountInfo info;
  info.domain = ComputerName();
  info.name = user.name;
  info.sid = UnixUserSid(user.uid);
  info.full_name = user.full_name;
  info.upn = user.name + "@" + DnsDomainName();
  return info;
}

class PamAccounts : public Accounts {
 public:
  explicit PamAccounts(std::shared_ptr<AccountsImpl> local) : local_(std::move(local)) {}

  uint32_t LogonUser(std::string_view user, std::string_view domain, std::string_view password,
                     TokenHandle* token) override {
    std::string_view name;
    if (!MachineUserName(domain, user, &name)) {
      return local_->LogonUser(user, domain, password, token);
    }
    UnixUser unix_user;
    uint32_t known = FindUnixUserByName(name, &unix_user);
    Clock::time_point start = Clock::now();
    std::string pam_user;
    uint32_t error = PamLogon(name, password, &pam_user);
    // The token is for the user PAM accepted, when a module gave the name another spelling.
    if (error == kErrorSuccess && !pam_user.empty() && pam_user != name) {
      known = FindUnixUserByName(pam_user, &unix_user);
    }
    if (uint32_t refused = Settle(logon_cost_, known, Clock::now() - start, kErrorLogonFailure))
      return refused;
    if (error) return error;
    return MakeToken(unix_user, token);
  }

  uint32_t ChangePassword(std::string_view domain, std::string_view user,
                          std::string_view old_password, std::string_view new_password) override {
    std::string_view name;
    if (!MachineUserName(domain, user, &name)) {
      return local_->ChangePassword(domain, user, old_password, new_password);
    }
    if (new_password.empty()) return kErrorPasswordPolicy;
    UnixUser unix_user;
    uint32_t known = FindUnixUserByName(name, &unix_user);
    Clock::time_point start = Clock::now();
    uint32_t error = PamChangePassword(name, old_password, new_password);
    if (uint32_t refused =
            Settle(change_cost_, known, Clock::now() - start, kErrorWrongOldPassword)) {
      return refused;
    }
    return error;
  }

  uint32_t LookupAccountSid(std::string_view sid, std::string* name, std::string* domain,
                            SidType* type) override {
    std::string canonical = CanonicalSid(sid);
    uid_t uid = 0;
    gid_t gid = 0;
    if (ParseUnixUserSid(canonical, &uid)) {
      UnixUser user;
      if (uint32_t error = FindUnixUserByUid(uid, &user)) return error;
      *name = user.name;
      *type = SidType::kUser;
    } else if (ParseUnixGroupSid(canonical, &gid)) {
      if (uint32_t error = FindUnixGroupByGid(gid, name)) return error;
      *type = SidType::kGroup;
    } else {
      return local_->LookupAccountSid(sid, name, domain, type);
    }
    *domain = ComputerName();
    return kErrorSuccess;
  }

  // A name of the machine is searched as the system does: well-known names, its users, its local
  // groups, then the name service's groups.
  uint32_t LookupAccountName(std::string_view account, std::string* sid, std::string* domain,
                             SidType* type) override {
    std::string_view name;
    if (!MachineUserName({}, account, &name)) {
      return local_->LookupAccountName(account, sid, domain, type);
    }
    bool qualified = account.find('\\') != std::string_view::npos;
    bool principal = !qualified && account.find('@') != std::string_view::npos;
    if (!principal) {
      if (const WellKnownSid* known = FindWellKnownName({}, name, !qualified)) {
        *sid = known->sid;
        *domain = known->domain;
        *type = SidType::kWellKnownGroup;
        return kErrorSuccess;
      }
    }
    *domain = ComputerName();
    UnixUser user;
    uint32_t error = FindUnixUserByName(name, &user);
    if (error != kErrorNoneMapped || principal) {
      if (error) return error;
      *sid = UnixUserSid(user.uid);
      *type = SidType::kUser;
      return kErrorSuccess;
    }
    if (local_->GetLocalGroupSid(name, sid) == kErrorSuccess) {
      *type = SidType::kAlias;
      return kErrorSuccess;
    }
    gid_t gid = 0;
    std::string group_name;
    if (uint32_t error = FindUnixGroupByName(name, &gid, &group_name)) return error;
    *sid = UnixGroupSid(gid);
    *type = SidType::kGroup;
    return kErrorSuccess;
  }

  uint32_t GetAccount(std::string_view sid, AccountInfo* info) override {
    if (!IsUnixUserSid(sid)) return local_->GetAccount(sid, info);
    UnixUser user;
    if (uint32_t error = FindUnixUserBySid(sid, &user)) return error;
    *info = InfoOf(user);
    return kErrorSuccess;
  }

  // The machine's users are not listed: a directory behind the name service may hold very many.
  uint32_t ListAccounts(std::vector<AccountInfo>* accounts) override {
    return local_->ListAccounts(accounts);
  }

  uint32_t GetUserPrincipalName(const Token& token, std::string* upn) override {
    if (!IsUnixUserSid(token.user_sid)) return local_->GetUserPrincipalName(token, upn);
    UnixUser user;
    if (uint32_t error = FindUnixUserBySid(token.user_sid, &user)) return error;
    *upn = InfoOf(user).upn;
    return kErrorSuccess;
  }

  uint32_t CheckTokenMembership(const Token& token, std::string_view sid,
                                bool* is_member) override {
    return local_->CheckTokenMembership(token, sid, is_member);
  }

  uint32_t TokenForAccount(std::string_view sid, TokenHandle* token) override {
    if (!IsUnixUserSid(sid)) return local_->TokenForAccount(sid, token);
    UnixUser user;
    if (uint32_t error = FindUnixUserBySid(sid, &user)) return error;
    return MakeToken(user, token);
  }

  uint32_t CreateLocalGroup(std::string_view name, std::string_view comment) override {
    return local_->CreateLocalGroup(name, comment);
  }
  uint32_t AddLocalGroupMember(std::string_view group, std::string_view member_sid) override {
    return local_->AddLocalGroupMember(group, member_sid);
  }
  uint32_t RemoveLocalGroupMember(std::string_view group, std::string_view member_sid) override {
    return local_->RemoveLocalGroupMember(group, member_sid);
  }
  uint32_t GetLocalGroupSid(std::string_view group, std::string* sid) override {
    return local_->GetLocalGroupSid(group, sid);
  }
  uint32_t GetMachineSid(std::string* sid) override { return local_->GetMachineSid(sid); }

  // The machine's users are made and given passwords with the system's own tools.
  uint32_t AddAccount(const NewAccount& account, std::string* sid) override {
    if (!account.cloud && IsMachineDomain(account.domain)) return kErrorNotSupported;
    return local_->AddAccount(account, sid);
  }
  uint32_t SetPassword(std::string_view domain, std::string_view user,
                       std::string_view password) override {
    std::string_view name;
    if (MachineUserName(domain, user, &name)) return kErrorNotSupported;
    return local_->SetPassword(domain, user, password);
  }

 private:
  static bool IsUnixUserSid(std::string_view sid) {
    uid_t uid = 0;
    return ParseUnixUserSid(CanonicalSid(sid), &uid);
  }

  static uint32_t FindUnixUserBySid(std::string_view sid, UnixUser* user) {
    uid_t uid = 0;
    if (!ParseUnixUserSid(CanonicalSid(sid), &uid)) return kErrorNoneMapped;
    return FindUnixUserByUid(uid, user);
  }

  // After a PAM transaction of `spent`: a user the name service does not know is refused with
  // `refusal` once as much time has gone as a known user's attempt takes; a name-service failure
  // is answered as it is. 0 for a known user, whose attempt is counted.
  static uint32_t Settle(LogonCost& cost, uint32_t known, Clock::duration spent, uint32_t refusal) {
    if (known == kErrorSuccess) {
      cost.Record(spent);
      return kErrorSuccess;
    }
    if (known != kErrorNoneMapped) return known;
    cost.PadUnknown(spent);
    return refusal;
  }

  // User, Everyone, Network, Authenticated Users, the user's Unix groups (primary first), then
  // the local groups that hold any of these.
  uint32_t MakeToken(const UnixUser& user, TokenHandle* token) {
    std::vector<gid_t> gids;
    if (uint32_t error = UnixGroupsOf(user, &gids)) return error;
    auto made = std::make_shared<Token>();
    made->user_sid = UnixUserSid(user.uid);
    std::vector<std::string> held = {made->user_sid, kSidEveryone, kSidNetwork,
                                     kSidAuthenticatedUsers};
    for (gid_t gid : gids) held.push_back(UnixGroupSid(gid));
    std::vector<std::string> local_groups;
    if (uint32_t error = local_->LocalGroupsHolding(held, &local_groups)) return error;
    for (size_t i = 1; i < held.size(); ++i) made->groups.push_back({held[i]});
    for (std::string& sid : local_groups) made->groups.push_back({std::move(sid)});
    *token = std::move(made);
    return kErrorSuccess;
  }

  std::shared_ptr<AccountsImpl> local_;
  // Logons and password changes take different times; each pads its own kind.
  LogonCost logon_cost_;
  LogonCost change_cost_;
};

}  // namespace

std::shared_ptr<Accounts> NewPamAccounts(std::shared_ptr<AccountsImpl> local) {
  return std::make_shared<PamAccounts>(std::move(local));
}

}  // namespace platform::internal
