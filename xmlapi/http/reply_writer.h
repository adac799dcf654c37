#pragma once

// Writing the one reply of a request: status line, headers and sending.

#include <string>
#include <string_view>

#include "xmlapi/http/http_exchange.h"

namespace xmlapi {

// Writes the status text and code of the reply.
void SetStatus(HttpReply* reply, int status_code, std::string_view status_text);

// Stores `value` in `*header`; false (and nothing stored) when the value cannot travel in a
// header line because it holds a control character other than a tab (CR, LF, NUL ...).
bool AddMappedHeader(std::string* header, std::string_view value);

// Sends the reply with the status and no body.
void SendFailureMessage(HttpReply* reply, int status_code, std::string_view status_text);

// Sends a 307 to `location_url` with a small HTML page pointing there, the URL HTML-escaped in
// the page (it carries the client's Host header). Sends nothing (logged) when the URL cannot be
// written as a header.
void SendRedirectResponse(HttpReply* reply, std::string_view location_url);

}  // namespace xmlapi
