#pragma once

// Who signed in on a client session and the credentials kept for single sign-on: one bag of
// named values per authentication context in the session's authContext. Secrets in it are
// always protected (credential_protection.h). The context the plug-in uses is
// "windows-password".

#include <string_view>
#include <vector>

#include "platform/accounts.h"
#include "tellbus/corestring.h"
#include "xmlapi/agent/disconnect_sessions.h"

namespace xmlapi {

inline constexpr const char* kWindowsPasswordContext = "windows-password";
inline constexpr const char* kAuthUserName = "username";
inline constexpr const char* kAuthDomain = "domain";
inline constexpr const char* kAuthSid = "sid";
inline constexpr const char* kAuthPasswordEncrypted = "passwordEncrypted";
inline constexpr const char* kAuthSmartCardPinEncrypted = "smartCardPinEncrypted";

// The value of `key` in `context`, or `fallback` when either is missing.
CORE::corestring SessionGetAuthValue(int session_id, std::string_view context, std::string_view key,
                                     std::string_view fallback);
// Sets `key` in `context`, creating the context when missing.
void SessionSetAuthValue(int session_id, std::string_view context, std::string_view key,
                         std::string_view value);

// The values of "windows-password"; missing ones read as "".
CORE::corestring SessionGetUserName(int session_id);
void SessionSetUserName(int session_id, std::string_view value);
CORE::corestring SessionGetDomain(int session_id);
void SessionSetDomain(int session_id, std::string_view value);
CORE::corestring SessionGetSid(int session_id);
void SessionSetSid(int session_id, std::string_view value);
// The user SID and cookie of the client session, read under one lock.
ClientSessionOwner SessionGetOwner(int session_id);
// Protected forms only: see protectCredential.
CORE::corestring SessionGetPasswordEncrypted(int session_id);
void SessionSetPasswordEncrypted(int session_id, std::string_view value);
CORE::corestring SessionGetSmartCardPinEncrypted(int session_id);
void SessionSetSmartCardPinEncrypted(int session_id, std::string_view value);

// Sets "username" and "domain" from the token's user: the account name, or for a cloud account
// (SID authority 12) its user principal name. Both stay empty when the user cannot be looked up.
void SessionSetUserFromToken(int session_id, const platform::TokenHandle& token);

// Replaces the session's token groups with the token's user SID followed by every enabled group
// that has a name, in token order.
void SessionSetTokenGroups(int session_id, const platform::TokenHandle& token);

// Replaces the session's token groups with `sids` as given: the user's SID first, then the
// user's groups (a GSSAPI sign-in learns them from the agent rather than from a token).
void SessionSetTokenGroupList(int session_id, const std::vector<CORE::corestring>& sids);

}  // namespace xmlapi
