/*
 * Lets a test replace one call of an account database while all the others still reach a real one.
 * AccountsWrapper implements each of its methods by calling the same method on a shared target,
 * passing the arguments and return value through unchanged, so a subclass overrides only what it
 * needs. CallBackInLogon uses this to pause a sign-in. A hook stored by CallBackInNextLogon is
 * taken under a mutex by the next LogonUser and run on that caller's thread. Only after the hook
 * returns does the logon reach the target.
 */
#pragma once

// An account database that forwards every call to another one, so that a test can override the
// one call it needs to watch or hold (as LevelDB's EnvWrapper does for its Env).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/accounts.h"

namespace xmlapi::testing {

class AccountsWrapper : public platform::Accounts {
 public:
  // Shared ownership keeps the target alive as long as the wrapper, even after the test drops its
  // own pointer.
  explicit AccountsWrapper(std::shared_ptr<platform::Accounts> target)
      : target_(std::move(target)) {}

  // Forwards unchanged; CallBackInLogon reaches this through AccountsWrapper::LogonUser once its
  // hook has run.
  uint32_t LogonUser(std::string_view user, std::string_view domain, std::string_view password,
                     platform::TokenHandle* token) override {
    return target_->LogonUser(user, domain, password, token);
  }
  uint32_t ChangePassword(std::string_view domain, std::string_view user,
                          std::string_view old_password, std::string_view new_password) override {
    return target_->ChangePassword(domain, user, old_password, new_password);
  }
  uint32_t LookupAccountSid(std::string_view sid, std::string* name, std::string* domain,
                            platform::SidType* type) override {
    return target_->LookupAccountSid(sid, name, domain, type);
  }
  uint32_t LookupAccountName(std::string_view account, std::string* sid, std::string* domain,
                             platform::SidType* type) override {
    return target_->LookupAccountName(account, sid, domain, type);
  }
  uint32_t GetAccount(std::string_view sid, platform::AccountInfo* info) override {
    return target_->GetAccount(sid, info);
  }
  uint32_t ListAccounts(std::vector<platform::AccountInfo>* accounts) override {
    return target_->ListAccounts(accounts);
  }
  uint32_t GetUserPrincipalName(const platform::Token& token, std::string* upn) override {
    return target_->GetUserPrincipalName(token, upn);
  }
  uint32_t CheckTokenMembership(const platform::Token& token, std::string_view sid,
                                bool* is_member) override {
    return target_->CheckTokenMembership(token, sid, is_member);
  }
  uint32_t TokenForAccount(std::string_view sid, platform::TokenHandle* token) override {
    return target_->TokenForAccount(sid, token);
  }
  uint32_t CreateLocalGroup(std::string_view name, std::string_view comment) override {
    return target_->CreateLocalGroup(name, comment);
  }
  uint32_t AddLocalGroupMember(std::string_view group, std::string_view member_sid) override {
    return target_->AddLocalGroupMember(group, member_sid);
  }
  uint32_t RemoveLocalGroupMember(std::string_view group, std::string_view member_sid) override {
    return target_->RemoveLocalGroupMember(group, member_sid);
  }
  uint32_t GetLocalGroupSid(std::string_view group, std::string* sid) override {
    return target_->GetLocalGroupSid(group, sid);
  }
  uint32_t AddAccount(const platform::NewAccount& account, std::string* sid) override {
    return target_->AddAccount(account, sid);
  }
  uint32_t SetPassword(std::string_view domain, std::string_view user,
                       std::string_view password) override {
    return target_->SetPassword(domain, user, password);
  }
  uint32_t GetMachineSid(std::string* sid) override { return target_->GetMachineSid(sid); }

 private:
  std::shared_ptr<platform::Accounts> target_;
};

// Runs a hook once, inside the next logon and before it is answered: the logon's caller waits
// meanwhile, so a test can act in the middle of a sign-in.
class CallBackInLogon : public AccountsWrapper {
 public:
  using AccountsWrapper::AccountsWrapper;

  // Replaces any hook not yet run. Only one hook is pending at a time, so a second call before the
  // next logon discards the first.
  void CallBackInNextLogon(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

  uint32_t LogonUser(std::string_view user, std::string_view domain, std::string_view password,
                     platform::TokenHandle* token) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      // swap empties hook_, so the hook runs at most once even when logons race. It also lets the
      // hook run after the lock is released, so a hook that calls CallBackInNextLogon does not
      // block on mutex_.
      hook.swap(hook_);
    }
    // The logon's caller waits here until the hook returns; later logons find hook_ empty and go
    // straight through.
    if (hook) hook();
    // Forwards through the base, so the logon itself behaves exactly as unwrapped.
    return AccountsWrapper::LogonUser(user, domain, password, token);
  }

 private:
  // Guards only hook_; the forwarded logons themselves run without it.
  std::mutex mutex_;
  std::function<void()> hook_;  // guarded by mutex_
};

}  // namespace xmlapi::testing
