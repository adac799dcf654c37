#pragma once

// The network logon of a password sign-in and what a successful logon records.

#include <string_view>

#include "platform/accounts.h"
#include "tellbus/corestring.h"
#include "xmlapi/auth/authentication_outcome.h"

namespace xmlapi {

// A user principal name ("user@example.test") names its domain itself.
bool IsPrincipalName(const CORE::corestring& user_name);

// The domain to log on in: none for a user principal name.
std::string_view LogonDomain(const CORE::corestring& user_name, const CORE::corestring& domain);

// Logs `outcome.userName` on with `outcome.secret`. On success the token is taken as by
// AcceptLogonToken; on failure the secret is wiped and `lastError` and `failureText` say why.
void LogonWithPassword(AuthenticationOutcome& outcome);

// Takes the identity of a logon: the user's SID, whether the user may use direct connections,
// and the token whose groups and names the session keeps once it is signed in. A token without
// a user SID leaves the outcome unauthenticated and wipes the secret. The client session is not
// touched: it is written only in the step that signs it in.
void AcceptLogonToken(const platform::TokenHandle& token, AuthenticationOutcome& outcome);

}  // namespace xmlapi
