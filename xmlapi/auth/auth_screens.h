#pragma once

// The bodies of the sign-in screens the service offers (inside `screen`, after which the caller
// closes the element), and the pieces of them that the sign-in answers repeat.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// "cert-auth": an empty "user" param and "certauth-mandatory" ("true" when x509CertAuth is 2).
void appendCertAuthScreen(CORE::corestring& response);

// "windows-password": the "domain" param with the agent's domains from `list_sessions_reply`,
// then the clientCredentialCacheTimeout param when that setting is not empty.
void appendWindowsPasswordScreen(CORE::corestring& response,
                                 const CORE::PropertyBag& list_sessions_reply);

// One "<value>" per "DOMAIN" entry of the "ListSessions" reply, its "NAME" escaped, in reply
// order.
void appendDomainValues(CORE::corestring& response, const CORE::PropertyBag& list_sessions_reply);

// The clientCredentialCacheTimeout param (read at every call, policy first); nothing when the
// setting is empty.
void appendCredentialCacheTimeoutParam(CORE::corestring& response);

}  // namespace xmlapi
