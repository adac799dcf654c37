#pragma once

// The GSSAPI sign-in's exchanges with the agent's "WinAuth" worker, which holds the security
// contexts: this service only relays opaque tokens to it and asks it who the user is.

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Sends `message` to "WinAuth" and waits without time limit. True when the worker handled it;
// a reply that carries an error, or a message it did not handle, counts as failed.
bool SendToWinAuth(const char* message, const CORE::PropertyBag& request, CORE::PropertyBag* reply);

// Logs the worker's answer to a context leg at trace level ("WINAUTH_RESP:").
void LogWinAuthReply(const CORE::PropertyBag& reply);

}  // namespace xmlapi
