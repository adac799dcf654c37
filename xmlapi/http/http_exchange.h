#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/accounts.h"

namespace xmlapi {

// One HTTP request as the request handler sees it, whatever carried it.
struct HttpRequest {
  std::string verb;                         // the method as the client wrote it
  std::optional<std::string> content_type;  // absent when the client sent none
  std::optional<std::string> cookie;
  std::optional<std::string> host;
  std::string to_url;                       // "https://" + Host + the request target
  std::string body;                         // the raw body bytes
  std::vector<uint8_t> client_certificate;  // DER of a verified client certificate, else empty
  platform::TokenHandle token;              // the account the certificate maps to, else null
  uint64_t connection_id = 0;
  std::string peer_address;  // the client's IP address as text ("192.0.2.7", "2001:db8::1")
};

// The handler's answer. When `sent` is false the handler wrote no reply: the transport closes
// the connection without answering.
struct HttpReply {
  bool sent = false;
  int status_code = 200;
  std::string status_text = "OK";
  std::string content_type;
  std::vector<std::string> set_cookies;  // one Set-Cookie header line each, in order
  std::string last_modified;
  std::string expires;
  std::string location;
  std::string connection;  // "Close" after a logout
  std::string body;
};

}  // namespace xmlapi
