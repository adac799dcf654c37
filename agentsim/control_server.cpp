/*
 * Serves the control API over HTTP with Boost.Beast on one background thread. Listen binds the
 * acceptor to the address, starts accepting, and then runs the io_context on its own thread. Each
 * accepted socket becomes a Connection that reads a request, passes it to the shared handler and
 * writes the answer, repeating while the client keeps the connection alive. Stop, which the
 * destructor also runs, closes the acceptor and stops the context from inside that thread, then
 * joins it.
 */
#include "control_server.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

#include "log_module.h"
#include "tellbus/log.h"

namespace agentsim {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// An idle client connection is dropped after this long.
constexpr std::chrono::seconds kIdleTimeout(60);
// Scenarios with icons can be large; anything bigger is refused by closing the connection.
constexpr uint64_t kBodyLimit = 16 * 1024 * 1024;

http::response<http::string_body> ToBeast(const HttpResponse& answer, unsigned version,
                                          bool keep_alive) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::content_type, answer.content_type);
  response.keep_alive(keep_alive);
  response.body() = answer.body;
  response.prepare_payload();
  return response;
}

// One client connection: read a request, answer it, repeat while the client keeps it open.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const HttpHandler& handler)
      : stream_(std::move(socket)), handler_(handler) {}

  void ReadRequest() {
    // A parser serves one message, so a fresh one is made for each request, and the body limit and
    // idle timer are set again with it.
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    stream_.expires_after(kIdleTimeout);
    // The captured shared_ptr keeps the connection alive while the read is pending; once no
    // handler holds one, the connection is destroyed.
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, size_t) { self->OnRequest(error); });
  }

 private:
  void OnRequest(beast::error_code error) {
    if (error) return Close();
    const http::request<http::string_body>& received = parser_->get();
    const HttpRequest request{std::string(received.method_string()), std::string(received.target()),
                              received.body()};
    // The response lives on the heap and is captured by the write handler, because async_write
    // needs it to outlive this function.
    auto response = std::make_shared<http::response<http::string_body>>(
        ToBeast(Answer(request), received.version(), received.keep_alive()));
    http::async_write(stream_, *response,
                      [self = shared_from_this(), response](beast::error_code failure, size_t) {
                        // Close only shuts the socket down; the connection itself goes away when
                        // this handler drops the last reference.
                        if (failure || !response->keep_alive()) return self->Close();
                        self->ReadRequest();
                      });
  }

  // An exception must not end the server's thread (and with it the host process).
  HttpResponse Answer(const HttpRequest& request) {
    try {
      return handler_(request);
    } catch (const std::exception& failure) {
      __SysMessage(kLogError, kLogModule, "control API: %s %s failed: %s", request.method.c_str(),
                   request.target.c_str(), failure.what());
      // The exception's text goes to the log, not to the client, and the 500 answer is written
      // like any other so the connection carries on.
      return HttpResponse{500, R"({"error": "internal error"})"};
    }
  }

  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // Refers to the server's handler_, so a connection must not run after its server is gone.
  const HttpHandler& handler_;
};

class BeastControlServer final : public ControlServer {
 public:
  explicit BeastControlServer(HttpHandler handler) : handler_(std::move(handler)) {}
  ~BeastControlServer() override { Stop(); }

  bool Listen(const ControlAddress& address, std::string* error) {
    beast::error_code failure;
    // Each step runs only if the previous one succeeded, so failure holds the first error, which
    // is reported with the address.
    const tcp::endpoint endpoint(net::ip::make_address(address.host, failure), address.port);
    if (!failure) acceptor_.open(endpoint.protocol(), failure);
    if (!failure) acceptor_.set_option(net::socket_base::reuse_address(true), failure);
    if (!failure) acceptor_.bind(endpoint, failure);
    if (!failure) acceptor_.listen(net::socket_base::max_listen_connections, failure);
    if (failure) {
      *error = "cannot listen on " + address.ToString() + ": " + failure.message();
      return false;
    }
    // With port 0 the system picks a free port; this reads back the one actually bound.
    port_ = acceptor_.local_endpoint().port();
    // Accept queues work before run() starts; without pending work run() would return at once.
    Accept();
    thread_ = std::thread([this] { context_.run(); });
    return true;
  }

  uint16_t port() const override { return port_; }

  void Stop() override {
    // Only a started server has a joinable thread, so a second Stop, or the destructor after Stop,
    // does nothing.
    if (!thread_.joinable()) return;
    // Closing the acceptor on the context's own thread keeps all acceptor use on that thread, and
    // the aborted accept ends the accept loop.
    net::post(context_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      context_.stop();
    });
    thread_.join();
  }

 private:
  void Accept() {
    acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
      if (error) return;  // closed by Stop
      std::make_shared<Connection>(std::move(socket), handler_)->ReadRequest();
      Accept();
    });
  }

  HttpHandler handler_;
  net::io_context context_{1};
  tcp::acceptor acceptor_{context_};
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ControlServer> ControlServer::Start(const ControlAddress& address,
                                                    HttpHandler handler, std::string* error) {
  auto server = std::make_unique<BeastControlServer>(std::move(handler));
  if (!server->Listen(address, error)) return nullptr;
  return server;
}

}  // namespace agentsim
