#pragma once

#include "platform/accounts.h"
#include "tellbus/corestring.h"

namespace xmlapi {

// What the HTTP layer learnt about one posted document.
struct ClientRequest {
  CORE::corestring text;             // the broker XML document
  CORE::corestring session_cookie;   // incoming JSESSIONID, empty when none
  CORE::corestring location_id;      // incoming location id, empty when none
  CORE::corestring host;             // the Host the client addressed
  platform::TokenHandle token;       // the mapped Windows token, null when none
  CORE::corestring certificate_upn;  // the client certificate's principal name, empty when none
  bool client_certificate = false;   // a verified client certificate came with the request
  CORE::corestring client_address;   // the client's IP address, empty when not known
};

// What goes back to the client.
struct ClientReply {
  CORE::corestring text;                // the response document
  CORE::corestring new_session_cookie;  // set only when a client session was allocated
  CORE::corestring redirect_path;       // set by a sign-in that asks for a redirect
  bool close_connection = false;        // raised after "do-logout"
};

// Binds the document to its client session, handles its requests in order and builds the one
// response document. Safe to call from many threads at once.
void ProcessClientRequest(const ClientRequest& request, ClientReply* reply);

// The response header every answer starts with.
inline constexpr const char* kResponseHeader = "<?xml version=\"1.0\"?><broker version=\"14.0\">";

}  // namespace xmlapi
