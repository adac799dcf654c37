#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "control_address.h"

namespace agentsim {

struct HttpRequest {
  std::string method;  // "GET", "PUT", ...
  std::string target;  // "/state"
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

// A plain HTTP/1.1 server on its own thread; requests are handled one at a time, in order.
// Only this file's implementation sees the HTTP library.
class ControlServer {
 public:
  // Binds `address` (port 0 picks a free one) and starts serving. Null with `error` when the
  // address cannot be bound.
  static std::unique_ptr<ControlServer> Start(const ControlAddress& address, HttpHandler handler,
                                              std::string* error);

  virtual ~ControlServer() = default;
  // The port actually bound.
  virtual uint16_t port() const = 0;
  // Stops listening, drops open connections and ends the thread. Safe to call more than once.
  virtual void Stop() = 0;
};

}  // namespace agentsim
