#pragma once

#include <string_view>

#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"

namespace xmlapi {

// Everything a request handler may use: its own request bag, the response it appends to, and
// what the dispatcher knows about the client.
struct RequestContext {
  CORE::PropertyBag& request;            // the request's element as a bag
  CORE::corestring& response;            // the response document so far
  int session_id;                        // the client session, -1 for none
  const CORE::corestring& host;          // the Host the client addressed
  std::string_view request_text;         // the whole raw document
  CORE::corestring& new_session_cookie;  // out: set when the handler allocates a session
  CORE::corestring& redirect_path;       // out: set by a sign-in that redirects
  bool& close_connection;                // out: raised by "do-logout"
  // The cookie that bound the request to `session_id` (empty for none). A sign-in writes to the
  // row only while the row still holds it: a row can lapse and pass to another client meanwhile.
  CORE::corestring session_cookie = {};
  bool client_certificate = false;  // the request came with a verified TLS client certificate
  // The client's IP address: rows not yet signed in are limited per address.
  CORE::corestring client_address = {};
};

using RequestHandler = void (*)(RequestContext& context);

// Which sign-in state a request needs before its handler runs.
enum class RequestGate {
  kNone,
  kAuthenticated,     // otherwise the NOT_AUTHENTICATED element
  kNotAuthenticated,  // otherwise the ALREADY_AUTHENTICATED element
  kSignIn,            // any state, but a signed-in session only while its SSO lock is set
};

struct DispatchRow {
  const char* name;  // as the client writes it; matched without regard to case
  RequestGate gate;
  RequestHandler handler;
};

}  // namespace xmlapi
