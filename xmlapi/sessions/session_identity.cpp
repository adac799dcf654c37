/*
 * Keeps who signed in on a session: named values held in per-context property bags inside the
 * row's auth_context, plus the list of SIDs from the user's token. A generic get and set by
 * context and key sit under the "windows-password" accessors for user name, domain, SID, and the
 * protected password and PIN. SessionSetUserFromToken resolves the token's user SID through the
 * accounts service, and SessionSetTokenGroups rebuilds the SID list from the token's enabled
 * groups. Every operation takes the recursive table lock, so these helpers can call each other
 * while it is held.
 */
#include "xmlapi/sessions/session_identity.h"

#include <mutex>
#include <string>

#include "platform/error.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_row.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {

using CORE::corestring;
using internal::RowAt;
using internal::SessionRow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Identifier authority of cloud-directory accounts (S-1-12-...).
constexpr int64_t kCloudAccountAuthority = 12;

corestring ErrorText(uint32_t code) { return corestring::formatError(code); }

// The token's user SID, or the error that stands for "cannot read it".
uint32_t ReadUserSid(const platform::TokenHandle& token, std::string* sid) {
  // A null token and a token with an empty user SID both report invalid parameter, so callers see
  // one error for either case.
  if (token == nullptr || token->user_sid.empty()) return platform::kErrorInvalidParameter;
  *sid = token->user_sid;
  return platform::kErrorSuccess;
}

// "DOMAIN\name", or the name alone for an empty domain.
std::string DisplayAccount(const std::string& domain, const std::string& name) {
  return domain.empty() ? name : domain + "\\" + name;
}

// The user name of a cloud account: its principal name, else the account name.
std::string CloudUserName(const platform::Token& token, const std::string& account_name) {
  std::string upn;
  uint32_t error = platform::AccountsService().GetUserPrincipalName(token, &upn);
  // A successful look-up that yields an empty principal name is treated as none mapped. It is
  // logged and falls back to the account name, the same as a failed call.
  if (error == platform::kErrorSuccess && upn.empty()) error = platform::kErrorNoneMapped;
  if (error != platform::kErrorSuccess) {
    __SysMessage(kLogError, kModule, "Failed to look up AzureAD UPN (%s)",
                 ErrorText(error).c_str());
    return account_name;
  }
  return upn;
}

}  // namespace

corestring SessionGetAuthValue(int session_id, std::string_view context, std::string_view key,
                               std::string_view fallback) {
  Lock lock(SessionTableMutex());
  const SessionRow* row = RowAt(session_id);
  // The fallback is returned when the id names no row and when the context bag was never created.
  // A missing key inside an existing bag is left to the bag's get, which receives the same
  // fallback.
  if (row == nullptr) return corestring(fallback);
  const CORE::PropertyBag* bag = row->auth_context.getBagPtr(context);
  if (bag == nullptr) return corestring(fallback);
  return bag->get(key, fallback);
}

void SessionSetAuthValue(int session_id, std::string_view context, std::string_view key,
                         std::string_view value) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  // The context bag is created empty on first write, so setting any single key is enough to make
  // the context exist for later reads.
  if (!row->auth_context.isBag(context)) row->auth_context.setBag(context, CORE::PropertyBag());
  row->auth_context.getBagPtr(context)->set(key, value);
  // The level check stops the whole auth context from being flattened on every write. The
  // flattened text goes through the redaction helper before it is logged.
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "updated authContext for sessionId=%d:\r\n%s", session_id,
                 FlattenBagRedacted(row->auth_context).c_str());
  }
}

corestring SessionGetUserName(int session_id) {
  return SessionGetAuthValue(session_id, kWindowsPasswordContext, kAuthUserName, "");
}
void SessionSetUserName(int session_id, std::string_view value) {
  SessionSetAuthValue(session_id, kWindowsPasswordContext, kAuthUserName, value);
}
corestring SessionGetDomain(int session_id) {
  return SessionGetAuthValue(session_id, kWindowsPasswordContext, kAuthDomain, "");
}
void SessionSetDomain(int session_id, std::string_view value) {
  SessionSetAuthValue(session_id, kWindowsPasswordContext, kAuthDomain, value);
}
corestring SessionGetSid(int session_id) {
  return SessionGetAuthValue(session_id, kWindowsPasswordContext, kAuthSid, "");
}

ClientSessionOwner SessionGetOwner(int session_id) {
  // Holding the recursive lock across both reads stops another thread from reassigning or freeing
  // the row between them, so the SID and the cookie come from the same owner.
  std::lock_guard lock(SessionTableMutex());
  return {SessionGetSid(session_id), SessionGetCookie(session_id)};
}
void SessionSetSid(int session_id, std::string_view value) {
  SessionSetAuthValue(session_id, kWindowsPasswordContext, kAuthSid, value);
}
corestring SessionGetPasswordEncrypted(int session_id) {
  return SessionGetAuthValue(session_id, kWindowsPasswordContext, kAuthPasswordEncrypted, "");
}
void SessionSetPasswordEncrypted(int session_id, std::string_view value) {
  SessionSetAuthValue(session_id, kWindowsPasswordContext, kAuthPasswordEncrypted, value);
}
corestring SessionGetSmartCardPinEncrypted(int session_id) {
  return SessionGetAuthValue(session_id, kWindowsPasswordContext, kAuthSmartCardPinEncrypted, "");
}
void SessionSetSmartCardPinEncrypted(int session_id, std::string_view value) {
  SessionSetAuthValue(session_id, kWindowsPasswordContext, kAuthSmartCardPinEncrypted, value);
}

void SessionSetUserFromToken(int session_id, const platform::TokenHandle& token) {
  // The account look-ups run under the table lock so that no other table operation overlaps
  // them.
  Lock lock(SessionTableMutex());
  if (RowAt(session_id) == nullptr) return;
  __SysMessage(kLogTrace, kModule, "Setting User and Domain names for sessionId=%d", session_id);
  // Both names are cleared first, so every early return below leaves them empty rather than
  // holding the previous user's values.
  SessionSetUserName(session_id, "");
  SessionSetDomain(session_id, "");

  std::string sid;
  uint32_t error = ReadUserSid(token, &sid);
  if (error != platform::kErrorSuccess) {
    __SysMessage(kLogWarn, kModule, "Failed to get user's SID (%s)", ErrorText(error).c_str());
    return;
  }
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "SID=%s (user SID)", sid.c_str());
  }
  std::string name;
  std::string domain;
  platform::SidType type;
  error = platform::AccountsService().LookupAccountSid(sid, &name, &domain, &type);
  if (error != platform::kErrorSuccess) {
    __SysMessage(kLogWarn, kModule, "Failed to look up account SID %s (%s)", sid.c_str(),
                 ErrorText(error).c_str());
    return;
  }
  // The domain is stored as soon as the account look-up succeeds. Only the user name depends on
  // the kind of account.
  SessionSetDomain(session_id, domain);
  // The SID's identifier authority decides the kind of account. For example, "S-1-12-1-..." has
  // authority 12 and takes the principal name, while "S-1-5-21-..." has authority 5 and keeps the
  // account name.
  std::string user_name = platform::SidIdentifierAuthority(sid) == kCloudAccountAuthority
                              ? CloudUserName(*token, name)
                              : name;
  SessionSetUserName(session_id, user_name);
  __SysMessage(kLogTrace, kModule, "Set user name \"%s\" and domain name \"%s\" for sessionId=%d",
               user_name.c_str(), domain.c_str(), session_id);
}

void SessionSetTokenGroups(int session_id, const platform::TokenHandle& token) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  __SysMessage(kLogTrace, kModule, "Setting Token Groups for sessionId=%d", session_id);
  // The list is cleared before anything is read. A null token therefore leaves it empty, and a
  // token without a readable user SID leaves only its named groups.
  row->token_groups.clear();

  std::string sid;
  if (ReadUserSid(token, &sid) == platform::kErrorSuccess) {
    if (isLoggingAtLevel(kLogTrace)) {
      __SysMessage(kLogTrace, kModule, "SID=%s (user SID), sessionId=%d", sid.c_str(), session_id);
    }
    row->token_groups.emplace_back(sid);
  }
  // This is reached with a null token only after the user SID step has already failed. The logged
  // error matches the invalid parameter that ReadUserSid returns.
  if (token == nullptr) {
    __SysMessage(kLogTrace, kModule,
                 "Failed get Token Information while setting Token Groups for sessionId=%d (%s)",
                 session_id, ErrorText(platform::kErrorInvalidParameter).c_str());
    return;
  }
  for (const platform::TokenGroup& group : token->groups) {
    // Disabled groups are skipped, and so is any group whose SID the accounts service cannot
    // resolve. Only enabled, named groups follow the user SID.
    if ((group.attributes & platform::kSeGroupEnabled) == 0) continue;
    std::string name;
    std::string domain;
    platform::SidType type;
    if (platform::AccountsService().LookupAccountSid(group.sid, &name, &domain, &type) !=
        platform::kErrorSuccess) {
      continue;
    }
    __SysMessage(kLogTrace, kModule, "SID=%s, (%s)", group.sid.c_str(),
                 DisplayAccount(domain, name).c_str());
    row->token_groups.emplace_back(group.sid);
  }
}

void SessionSetTokenGroupList(int session_id, const std::vector<CORE::corestring>& sids) {
  Lock lock(SessionTableMutex());
  SessionRow* row = RowAt(session_id);
  if (row == nullptr) return;
  __SysMessage(kLogTrace, kModule, "Setting Token Groups for sessionId=%d", session_id);
  // The caller's list is copied unchanged, with no duplicate or order check. SessionGetTokenGroups
  // returns it only while the session is authenticated.
  row->token_groups = sids;
}

}  // namespace xmlapi
