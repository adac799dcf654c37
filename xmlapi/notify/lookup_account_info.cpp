/*
 * Answers the agent's account look-up. LookupAccountInfo checks that collaboration is allowed and
 * that the request has a MessageId, then AddAccount resolves each ACCOUNT entry in turn. An
 * account is first turned into a SID; a failure or an empty SID adds it as InvalidAccount. A
 * resolved SID is turned back into a DOMAIN\name form, and its principal and display names are
 * fetched, with placeholders where they are missing. The result is added as a ValidAccount bag,
 * and the response is posted to the desktop manager rather than returned.
 */
#include "xmlapi/notify/lookup_account_info.h"

#include <cstdint>
#include <string>

#include "platform/accounts.h"
#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

constexpr const char* kFunction = "xmlapiService::LookupAccountInfo";
// Returned for an empty account without asking the accounts service; AddAccount logs it like any
// other look-up error.
constexpr uint32_t kErrorInvalidParameter = 87;

uint32_t LookupSid(const corestring& account, std::string* sid) {
  if (account.empty()) return kErrorInvalidParameter;
  std::string domain;
  platform::SidType type;
  return platform::AccountsService().LookupAccountName(account, sid, &domain, &type);
}

// "DOMAIN\name" as the machine knows the account, or the account as given when it cannot say.
corestring QualifiedAccount(const corestring& account, const std::string& sid) {
  std::string name;
  std::string domain;
  platform::SidType type;
  uint32_t error = platform::AccountsService().LookupAccountSid(sid, &name, &domain, &type);
  // A partial answer counts as failure: a name without a domain keeps the account string as given.
  if (error != 0 || name.empty() || domain.empty()) {
    __SysMessage(kLogTrace, kModule, "%s: Unable to get additional account info for '%s'.",
                 kFunction, account.c_str());
    return account;
  }
  corestring qualified = domain + "\\" + name;
  __SysMessage(kLogTrace, kModule, "%s: Updating account string to '%s' from '%s'.", kFunction,
               qualified.c_str(), account.c_str());
  return qualified;
}

// The account's user principal name and display name; empty where the machine has none.
platform::AccountInfo AccountNames(const std::string& sid) {
  platform::AccountInfo info;
  // Any error discards whatever was written into info, so both names read as empty.
  if (platform::AccountsService().GetAccount(sid, &info) != 0) return platform::AccountInfo();
  return info;
}

corestring OrUnknown(const std::string& text, const char* unknown) {
  return text.empty() ? corestring(unknown) : corestring(text);
}

void AddAccount(PropertyBag& response, const corestring& account) {
  std::string sid;
  uint32_t error = LookupSid(account, &sid);
  if (error != 0) {
    __SysMessage(kLogError, kModule,
                 "%s: Failed to retrieve SID of user account '%s' with error 0x%08x.", kFunction,
                 account.c_str(), error);
    response.add("InvalidAccount", account);
    return;
  }
  // A look-up can succeed and still leave no SID; that account is treated as invalid too.
  if (sid.empty()) {
    __SysMessage(kLogError, kModule, "%s: Failed to convert SID of user account '%s' to string.",
                 kFunction, account.c_str());
    response.add("InvalidAccount", account);
    return;
  }
  __SysMessage(kLogTrace, kModule,
               "%s: User account '%s' maps to SID '%s'. Adding it to collaborator list now.",
               kFunction, account.c_str(), sid.c_str());
  corestring resolved = QualifiedAccount(account, sid);
  platform::AccountInfo names = AccountNames(sid);
  __SysMessage(kLogTrace, kModule, "%s: Account '%s' has upn '%s' and full name '%s'.", kFunction,
               resolved.c_str(), names.upn.c_str(), names.full_name.c_str());
  PropertyBag valid;
  valid.add("Name", OrUnknown(names.full_name, "<Unknown name>"));
  valid.add("Email", OrUnknown(names.upn, "<Unknown e-mail address>"));
  valid.add("Account", resolved);
  valid.add("Sid", sid);
  response.addBag("ValidAccount", valid);
}

}  // namespace

void LookupAccountInfo(const PropertyBag& request) {
  if (!Settings().allow_collaboration) {
    __SysMessage(kLogTrace, kModule, "%s: Collaboration is disabled, so ignoring message.",
                 kFunction);
    return;
  }
  __SysMessage(kLogTrace, kModule, "%s: Got a request to add collaborative users", kFunction);
  corestring message_id = request.get("MessageId");
  if (message_id.empty()) {
    __SysMessage(kLogError, kModule, "%s: Received empty message ID.", kFunction);
    return;
  }
  PropertyBag response;
  response.add("MessageId", message_id);
  corestring account;
  // The loop starts from position 0 and treats a returned 0 as the end, so each ACCOUNT entry is
  // resolved once, in request order.
  for (size_t cursor = request.getNext("ACCOUNT", account, 0); cursor != 0;
       cursor = request.getNext("ACCOUNT", account, cursor)) {
    AddAccount(response, account);
  }
  // SESSIONID is echoed back, or -1 when the request lacks it.
  response.addInt("SESSIONID", request.getInt("SESSIONID", -1));
  CORE::MessageHandler::PostMsg(kDesktopManager, "LookupAccountInfoResponse", response);
}

}  // namespace xmlapi
