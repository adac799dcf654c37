#pragma once

#include "xmlapi/protocol/request_context.h"

namespace xmlapi {

// "get-configuration": opens a new client session (its cookie goes to
// context.new_session_cookie) and appends the `configuration` element: the broker GUID, the
// administrator's client configuration, the GSSAPI principal for version-1 clients, and the first
// sign-in screen with the capabilities the client and this machine share. Answers
// BROKER_DISABLED when the agent cannot list its sessions or no session row is free.
void ProcessClientGetConfigurationRequest(RequestContext& context);

}  // namespace xmlapi
