#pragma once

// The two cookies a client keeps: JSESSIONID, which binds it to a client session, and the
// long-lived location id that names the client machine.

#include <string>
#include <string_view>
#include <vector>

#include "tellbus/corestring.h"

namespace xmlapi {

// What the request's Cookie header says.
struct RequestCookies {
  CORE::corestring session_cookie;   // JSESSIONID value, empty when absent
  CORE::corestring location_id;      // as the client sent it, empty when absent
  CORE::corestring new_location_id;  // a fresh id when the client has none, else empty
};

// Reads both cookies from the header text (empty when the request had no Cookie header) and
// makes a new location id for a client that sent none.
RequestCookies ReadRequestCookies(std::string_view cookie_header);

// The Set-Cookie lines of a reply, in order: the location cookie when one was made, then the
// session cookie when the dispatcher allocated a session. Either may be empty (not sent).
std::vector<std::string> BuildSetCookies(std::string_view new_location_id,
                                         std::string_view new_session_cookie);

}  // namespace xmlapi
