#pragma once

// The preferences a client keeps on the agent for its user, stored under
// User Settings\<user SID>\Desktop (shown with the desktop in the desktop list) and
// User Settings\<user SID>\Global (returned by "get-user-global-preferences").

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// Most preferences one request may store; a request with more stores nothing.
inline constexpr size_t kMaxPreferences = 100;
// Longest name plus value of one preference, in UTF-16 characters; a longer one is skipped.
inline constexpr size_t kMaxPreferenceLength = 512;

// "set-user-desktop-preferences" and "set-user-global-preferences": the request's
// "user-preferences" replace all the user's stored preferences of that kind. Entries with an
// empty name, a name holding a backslash or too long a text are skipped. Answers ok, or
// READ_ERROR for too many entries.
void ProcessClientSetUserDesktopPreferencesRequest(RequestContext& context);
void ProcessClientSetUserGlobalPreferencesRequest(RequestContext& context);

// "get-user-global-preferences": the user's global preferences, with the policy value of
// "USBAutoConnect" over the user's and the administrator's defaults for the names the user has
// not set. Always ok.
void ProcessClientGetUserGlobalPreferencesRequest(RequestContext& context);

}  // namespace xmlapi
