#pragma once

// The "partial" answers of a sign-in that did not complete: the screen the client is to fill in
// next. Each appends "<result>partial</result>" and the `authentication` element; the caller
// closes `submit-authentication`.

#include <optional>
#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// The text shown on the expired-password screen whenever a change was refused, whatever the
// reason.
inline constexpr const char* kNewPasswordNotAccepted = "New Password Not Accepted";

// "windows-password-expired" with the user name read-only; with `refused`, the "error" param
// "New Password Not Accepted" first.
void appendExpiredPasswordScreen(CORE::corestring& response, const CORE::corestring& user_name,
                                 bool refused);

// What the password screen offered again carries besides the domain list.
struct PasswordRetry {
  std::optional<std::string_view> error;  // the "error" param, when there is one
  const CORE::corestring& user_name;
  bool offer_cache_timeout;  // add the clientCredentialCacheTimeout param when it is set
};

// "windows-password" again: the error, the user name, the agent's domains from
// `list_sessions_reply` and, when asked for, the clientCredentialCacheTimeout param.
void appendPasswordRetryScreen(CORE::corestring& response, const PasswordRetry& retry,
                               const CORE::PropertyBag& list_sessions_reply);

}  // namespace xmlapi
