#pragma once

// Application icons served over HTTPS. Each icon hash the agent reports gets a resource name
// for the life of the process; a client may fetch only the icons listed to its own session.

#include <string_view>

#include "tellbus/corestring.h"
#include "xmlapi/sessions/icon_resource_names.h"

namespace xmlapi {

// HTTP statuses of an icon request.
inline constexpr int kHttpOk = 200;
inline constexpr int kHttpForbidden = 403;
inline constexpr int kHttpNotFound = 404;

// Serves the icon named `resource_name` to the client with `session_cookie`: 200 with the
// icon's PNG as Base64 in *response_text, 403 when the client is not signed in, 404 when the
// name is unknown, the icon was not listed to this client or the agent has no such icon.
// `host` is not used.
int ProcessResourceRequest(std::string_view resource_name, const CORE::corestring& session_cookie,
                           std::string_view host, CORE::corestring* response_text);

}  // namespace xmlapi
