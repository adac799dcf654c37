#pragma once

// "LookupAccountInfo": the agent asks who the accounts are that a session owner invited to
// collaborate, so that it can show them and let them in.

#include "tellbus/property_bag.h"

namespace xmlapi {

// Resolves each "ACCOUNT" of `request` through the machine's accounts and posts
// "LookupAccountInfoResponse" to the agent: "MessageId", one "InvalidAccount" per account that
// cannot be resolved and one "ValidAccount" bag ("Name", "Email", "Account", "Sid") per account
// that can, in request order, then "SESSIONID". Nothing is posted while collaboration is not
// allowed or when the request has no "MessageId".
void LookupAccountInfo(const CORE::PropertyBag& request);

}  // namespace xmlapi
