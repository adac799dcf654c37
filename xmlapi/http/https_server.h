#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "xmlapi/http/http_exchange.h"
#include "xmlapi/http/listener_failure.h"
#include "xmlapi/http/listener_options.h"

namespace xmlapi {

// Handles one request; runs on the handler pool and may block.
using RequestHandler = std::function<void(const HttpRequest&, HttpReply*)>;

// The HTTPS service on one port: TLS with the certificate bound to the port, HTTP/1.1 with
// keep-alive, every path under /broker/ (and /brokercert/xml when `certificate_endpoint` is set)
// passed to `handler`, 404 for everything else. Start and Stop are called from one thread.
class HttpsServer {
 public:
  HttpsServer(uint16_t port, bool certificate_endpoint, const ListenerOptions& options,
              RequestHandler handler);
  ~HttpsServer();  // stops
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Listens on every address of the port (port 0: a free one) and starts serving; false with
  // `error` filled when the port cannot be opened.
  bool Start(ListenerError* error);

  // The port listened on, once started.
  uint16_t port() const;

  // Stops accepting, lets requests in progress finish and answer, closes every connection and
  // joins the threads. Idempotent.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xmlapi
