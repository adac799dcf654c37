// The HTTPS service on Boost.Beast over OpenSSL: a listener that accepts, and a session per
// connection that reads requests, hands them to the handler pool and writes the answers. Every
// network operation runs with a deadline; a completion handler looks at its error code first.

#include "xmlapi/http/https_server.h"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cert_store.h"
#include "platform/clock.h"
#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/http/bound_tls_contexts.h"
#include "xmlapi/http/client_identity.h"
#include "xmlapi/http/handler_pool.h"
#include "xmlapi/http/listener_route.h"

namespace xmlapi {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// How much is read while waiting for the next request: one TLS record.
constexpr size_t kReadChunk = 16 * 1024;
// After a failed accept (for example no file descriptors left), wait before the next one
// instead of spinning.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// While every connection allowed is in use, how often the listener looks for a free one; the
// connections arriving meanwhile wait in the kernel's backlog.
constexpr std::chrono::milliseconds kConnectionWaitDelay{10};

// Request body bytes held across all connections, up to a bound.
class BodyBudget {
 public:
  explicit BodyBudget(uint64_t limit) : limit_(limit) {}

  bool Take(uint64_t bytes) {
    uint64_t held = held_.load();
    do {
      if (bytes > limit_ || held > limit_ - bytes) return false;
    } while (!held_.compare_exchange_weak(held, held + bytes));
    return true;
  }

  void Give(uint64_t bytes) { held_.fetch_sub(bytes); }

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> held_{0};
};

// The part of the budget one request body holds; given back when the charge is dropped.
class BodyCharge {
 public:
  BodyCharge() = default;
  BodyCharge(BodyCharge&& other) noexcept
      : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  BodyCharge& operator=(BodyCharge&& other) noexcept {
    if (this != &other) {
      Release();
      budget_ = std::exchange(other.budget_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~BodyCharge() { Release(); }

  bool Grow(BodyBudget& budget, uint64_t bytes) {
    if (!budget.Take(bytes)) return false;
    budget_ = &budget;
    bytes_ += bytes;
    return true;
  }

  void Release() {
    if (budget_ != nullptr) budget_->Give(bytes_);
    budget_ = nullptr;
    bytes_ = 0;
  }

 private:
  BodyBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

// A request body read as it arrives: memory grows with the bytes received, never with what the
// client declared, and every byte of it is charged to the shared budget first.
struct CountedBody {
  struct value_type {
    std::string text;
    BodyCharge charge;
    BodyBudget* budget = nullptr;  // set before the body is read
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    // Deliberately nothing is reserved from Content-Length.
    void init(const boost::optional<uint64_t>&, beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      const size_t bytes = net::buffer_size(buffers);
      const size_t at = body_.text.size();
      if (at + bytes > body_.text.capacity()) {
        const size_t capacity = std::max(at + bytes, 2 * body_.text.capacity());
        if (body_.budget == nullptr ||
            !body_.charge.Grow(*body_.budget, capacity - body_.text.capacity())) {
          ec = net::error::no_buffer_space;
          return 0;
        }
        body_.text.reserve(capacity);
      }
      body_.text.resize(at + bytes);
      net::buffer_copy(net::buffer(body_.text.data() + at, bytes), buffers);
      ec = {};
      return bytes;
    }

    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using RequestMessage = http::request<CountedBody>;

class Session;

unsigned PerProcessorIfZero(unsigned count) {
  return count != 0 ? count : std::max(1u, std::thread::hardware_concurrency());
}

// What the listener and its sessions share. Outlives both: the server joins the network
// threads and then the handler pool before it is destroyed.
struct ServerState {
  ServerState(bool certificate_endpoint, const ListenerOptions& options, RequestHandler handler)
      : certificate_endpoint(certificate_endpoint),
        options(options),
        handler(std::move(handler)),
        tls(options.tls_session_resumption),
        body_budget(options.body_memory_limit_bytes),
        pool(PerProcessorIfZero(options.handler_threads), options.max_handler_threads,
             HandlerPool::kStallInterval, options.max_queued_requests) {}

  const bool certificate_endpoint;
  const ListenerOptions options;
  const RequestHandler handler;
  uint16_t port = 0;  // set before the first accept
  BoundTlsContexts tls;
  BodyBudget body_budget;
  HandlerPool pool;
  std::atomic<uint64_t> next_connection_id{1};
  std::atomic<unsigned> connections{0};  // sessions alive

  std::mutex sessions_mutex;
  std::unordered_map<uint64_t, std::weak_ptr<Session>> sessions;  // guarded by sessions_mutex
  bool stopping = false;                                          // guarded by sessions_mutex
};

// "Sun, 06 Nov 1994 08:49:37 GMT" for the Date header.
std::string HttpDate() {
  std::time_t now = static_cast<std::time_t>(platform::Now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[40];
  size_t length = std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return std::string(text, length);
}

bool HasLineBreak(std::string_view value) {
  return value.find_first_of("\r\n", 0) != std::string_view::npos ||
         value.find('\0') != std::string_view::npos;
}

// A reply the listener can put on the wire unchanged: a real status and header values that
// cannot split the response (a cookie or Location carries text that came from clients).
bool IsWritable(const HttpReply& reply) {
  if (reply.status_code < 100 || reply.status_code > 599) return false;
  if (HasLineBreak(reply.status_text) || HasLineBreak(reply.content_type) ||
      HasLineBreak(reply.last_modified) || HasLineBreak(reply.expires) ||
      HasLineBreak(reply.location) || HasLineBreak(reply.connection)) {
    return false;
  }
  for (const std::string& cookie : reply.set_cookies) {
    if (HasLineBreak(cookie)) return false;
  }
  return true;
}

bool IsNormalClose(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == net::ssl::error::stream_truncated || ec == net::error::operation_aborted ||
         ec == net::error::connection_reset;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, SSL* ssl, uint32_t binding_flags, ServerState& state)
      : stream_(std::move(socket), ssl),
        state_(state),
        connection_id_(state.next_connection_id.fetch_add(1)),
        binding_flags_(binding_flags),
        peer_address_(PeerAddress(Lowest().socket())) {
    state_.connections.fetch_add(1);
  }

  ~Session() {
    {
      std::lock_guard lock(state_.sessions_mutex);
      state_.sessions.erase(connection_id_);
    }
    state_.connections.fetch_sub(1);
  }

  // Registers the session for Stop and starts the handshake on the session's strand.
  void Run() {
    {
      std::lock_guard lock(state_.sessions_mutex);
      stopping_ = state_.stopping;
      state_.sessions.emplace(connection_id_, weak_from_this());
    }
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&Session::DoHandshake, shared_from_this()));
  }

  // Ends the session once its request in progress, if any, is answered. An idle session's
  // socket is closed rather than its operation cancelled: a composed operation (handshake,
  // reading a request, TLS shutdown) may be between two reads, where a cancel would miss it.
  void Stop() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stopping_ = true;
      if (!self->busy_) self->Close();
    });
  }

 private:
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }
  net::ssl::stream<beast::tcp_stream>& Tls() { return stream_.next_layer(); }

  void DoHandshake() {
    if (stopping_) return Close();
    Lowest().expires_after(state_.options.tls_handshake_timeout);
    Tls().async_handshake(net::ssl::stream_base::server,
                          beast::bind_front_handler(&Session::OnHandshake, shared_from_this()));
  }

  void OnHandshake(beast::error_code ec) {
    if (ec) {
      __SysMessage(kLogDebug, kModule, "Connection %llu: TLS handshake failed: %s",
                   static_cast<unsigned long long>(connection_id_), ec.message().c_str());
      return Close();
    }
    if ((binding_flags_ & platform::kTlsBindingNegotiateClientCertificate) != 0) {
      identity_ = ReadClientIdentity(Tls().native_handle(),
                                     (binding_flags_ & platform::kTlsBindingMapToAccount) != 0);
    }
    DoWaitForRequest();
  }

  // A keep-alive connection may idle up to the idle time-out; once a request's first bytes are
  // in, its headers must follow within the header time-out.
  void DoWaitForRequest() {
    busy_ = false;
    if (stopping_) return Close();
    if (buffer_.size() > 0) return DoReadHeader();
    Lowest().expires_after(state_.options.idle_timeout);
    stream_.async_read_some(
        buffer_.prepare(kReadChunk),
        beast::bind_front_handler(&Session::OnRequestStarted, shared_from_this()));
  }

  void OnRequestStarted(beast::error_code ec, size_t bytes) {
    if (ec) return Fail("waiting for a request", ec);
    buffer_.commit(bytes);
    DoReadHeader();
  }

  void DoReadHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(state_.options.header_limit_bytes));
    parser_->body_limit(state_.options.body_limit_bytes);
    parser_->get().body().budget = &state_.body_budget;
    Lowest().expires_after(state_.options.header_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::OnHeader, shared_from_this()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return Fail("reading request headers", ec);
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) return DoContinue();
    DoReadBody();
  }

  // A client that waits for permission before sending its body gets it; bodies over the limit
  // were refused with the headers already.
  void DoContinue() {
    interim_.emplace(http::status::continue_, parser_->get().version());
    http::async_write(stream_, *interim_,
                      beast::bind_front_handler(&Session::OnContinue, shared_from_this()));
  }

  void OnContinue(beast::error_code ec, size_t) {
    interim_.reset();
    if (ec) return Fail("writing 100 Continue", ec);
    DoReadBody();
  }

  // The body arrives within what is left of the header time-out: a client trickling bytes
  // cannot hold the connection longer than that.
  void DoReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Session::OnBody, shared_from_this()));
  }

  void OnBody(beast::error_code ec, size_t) {
    if (ec == net::error::no_buffer_space) return DoRefuseBodyOverBudget();
    if (ec) return Fail("reading a request body", ec);
    busy_ = true;
    Lowest().expires_never();
    RequestMessage message = parser_->release();
    parser_.reset();
    request_version_ = message.version();
    request_keep_alive_ = message.keep_alive();
    switch (RouteRequest(message.target(), state_.certificate_endpoint)) {
      case ListenerRoute::kNotServed:
        return DoAnswer(http::status::not_found, "Not Found");
      case ListenerRoute::kCertificate:
        if (identity_.certificate.empty()) return DoAnswer(http::status::forbidden, "Forbidden");
        break;
      case ListenerRoute::kXml:
        break;
    }
    body_charge_ = std::move(message.body().charge);
    DoHandle(MakeRequest(std::move(message)));
  }

  // The bodies in flight hold all the memory allowed for them: this request is refused, and its
  // connection closed since the rest of its body is not read.
  void DoRefuseBodyOverBudget() {
    busy_ = true;
    request_version_ = parser_->get().version();
    request_keep_alive_ = false;
    parser_.reset();
    __SysMessage(kLogWarn, kModule,
                 "Connection %llu: request refused, request bodies use all "
                 "the memory allowed for them",
                 static_cast<unsigned long long>(connection_id_));
    DoAnswer(http::status::service_unavailable, "Service Unavailable", true);
  }

  HttpRequest MakeRequest(RequestMessage&& message) const {
    HttpRequest request;
    request.verb = std::string(message.method_string());
    if (auto it = message.find(http::field::content_type); it != message.end()) {
      request.content_type = std::string(it->value());
    }
    for (auto [it, end] = message.equal_range(http::field::cookie); it != end; ++it) {
      request.cookie = request.cookie ? *request.cookie + "; " : std::string();
      request.cookie->append(it->value());
    }
    if (auto it = message.find(http::field::host); it != message.end()) {
      request.host = std::string(it->value());
    }
    request.to_url = "https://" + request.host.value_or("") + std::string(message.target());
    request.body = std::move(message.body().text);
    request.client_certificate = identity_.certificate;
    request.token = identity_.token;
    request.connection_id = connection_id_;
    request.peer_address = peer_address_;
    return request;
  }

  // Runs the handler on the pool; the work guard keeps the network threads serving until the
  // answer is back on this session's strand.
  void DoHandle(HttpRequest request) {
    auto work = net::make_work_guard(stream_.get_executor());
    bool queued = state_.pool.TryPost([self = shared_from_this(), request = std::move(request),
                                       work]() mutable {
      HttpReply reply = self->RunHandler(request);
      net::post(self->stream_.get_executor(),
                [self, reply = std::move(reply)]() mutable { self->OnHandled(std::move(reply)); });
    });
    if (!queued) {
      body_charge_.Release();
      __SysMessage(kLogWarn, kModule,
                   "Connection %llu: request refused, too many requests wait "
                   "for a handler",
                   static_cast<unsigned long long>(connection_id_));
      DoAnswer(http::status::service_unavailable, "Service Unavailable", true);
    }
  }

  HttpReply RunHandler(const HttpRequest& request) const {
    HttpReply reply;
    try {
      state_.handler(request, &reply);
    } catch (const std::exception& e) {
      __SysMessage(kLogError, kModule, "Request handler failed: %s", e.what());
      reply.sent = false;
    } catch (...) {
      __SysMessage(kLogError, kModule, "Request handler failed");
      reply.sent = false;
    }
    return reply;
  }

  void OnHandled(HttpReply reply) {
    body_charge_.Release();
    if (!reply.sent) return DoShutdown();
    if (!IsWritable(reply)) {
      __SysMessage(kLogError, kModule, "Connection %llu: reply refused: bad status or header",
                   static_cast<unsigned long long>(connection_id_));
      return DoShutdown();
    }
    bool close = beast::iequals(reply.connection, "close");
    response_ = {};
    response_.version(request_version_);
    response_.result(static_cast<unsigned>(reply.status_code));
    response_.reason(reply.status_text);
    SetIfPresent(http::field::content_type, reply.content_type);
    for (const std::string& cookie : reply.set_cookies) {
      response_.insert(http::field::set_cookie, cookie);
    }
    SetIfPresent(http::field::last_modified, reply.last_modified);
    SetIfPresent(http::field::expires, reply.expires);
    SetIfPresent(http::field::location, reply.location);
    response_.body() = std::move(reply.body);
    DoWrite(!close, reply.connection);
  }

  void SetIfPresent(http::field field, const std::string& value) {
    if (!value.empty()) response_.set(field, value);
  }

  // The listener's own answers (404 outside the endpoints, 403 without a client certificate,
  // 503 when a bound refuses the request, with the time to wait before trying again).
  void DoAnswer(http::status status, const char* reason, bool retry_later = false) {
    response_ = {};
    response_.version(request_version_);
    response_.result(status);
    response_.reason(reason);
    if (retry_later)
      response_.set(http::field::retry_after, std::to_string(kBusyRetryAfterSeconds));
    DoWrite(true);
  }

  // Writes response_; the connection stays open when both sides want it and no stop is under
  // way. `connection` is the handler's own Connection header ("Close"), kept as it spells it.
  void DoWrite(bool keep_alive, const std::string& connection = {}) {
    keep_alive = keep_alive && request_keep_alive_ && !stopping_;
    response_.set(http::field::date, HttpDate());
    response_.prepare_payload();
    response_.keep_alive(keep_alive);
    if (!keep_alive && !connection.empty()) response_.set(http::field::connection, connection);
    Lowest().expires_after(state_.options.header_timeout);
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&Session::OnWrite, shared_from_this(), keep_alive));
  }

  void OnWrite(bool keep_alive, beast::error_code ec, size_t) {
    if (ec) return Fail("writing a reply", ec);
    response_ = {};
    if (!keep_alive) return DoShutdown();
    DoWaitForRequest();
  }

  // Sends close_notify and waits, within the header time-out, for the client's; a stop cuts
  // the wait short since no request is in progress any more.
  void DoShutdown() {
    busy_ = false;
    if (stopping_) return Close();
    Lowest().expires_after(state_.options.header_timeout);
    Tls().async_shutdown(beast::bind_front_handler(&Session::OnShutdown, shared_from_this()));
  }

  void OnShutdown(beast::error_code) { Close(); }

  // Logs what ended the connection, unless it is an ordinary end, and closes it.
  void Fail(const char* what, const beast::error_code& ec) {
    if (!IsNormalClose(ec)) {
      __SysMessage(kLogDebug, kModule, "Connection %llu: closed while %s: %s",
                   static_cast<unsigned long long>(connection_id_), what, ec.message().c_str());
    }
    Close();
  }

  void Close() {
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().close();
  }

  // The client's address as text; an IPv4 client arriving on the dual-stack socket is shown
  // as IPv4.
  static std::string PeerAddress(const tcp::socket& socket) {
    beast::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return {};
    net::ip::address address = peer.address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
      return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
  }

  beast::flat_stream<net::ssl::stream<beast::tcp_stream>> stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<CountedBody>> parser_;
  std::optional<http::response<http::empty_body>> interim_;
  http::response<http::string_body> response_;
  ServerState& state_;
  const uint64_t connection_id_;
  const uint32_t binding_flags_;
  ClientIdentity identity_;
  unsigned request_version_ = 11;
  bool request_keep_alive_ = false;
  bool busy_ = false;  // a request is with the handler or being answered
  bool stopping_ = false;
  const std::string peer_address_;
  BodyCharge body_charge_;  // the body of the request being handled
};

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(net::io_context& ioc, ServerState& state)
      : ioc_(ioc),
        acceptor_(net::make_strand(ioc)),
        retry_(acceptor_.get_executor()),
        state_(state) {}

  // Opens the port on every address: IPv6 with IPv4 mapped where the machine has IPv6.
  bool Open(uint16_t port, ListenerError* error) {
    beast::error_code ec;
    if (!OpenOn(tcp::endpoint(net::ip::address_v6::any(), port), ec)) {
      if (ec != net::error::address_family_not_supported) return Report(ec, error);
      if (!OpenOn(tcp::endpoint(net::ip::address_v4::any(), port), ec)) return Report(ec, error);
    }
    return true;
  }

  uint16_t port() const { return acceptor_.local_endpoint().port(); }

  void Run() { DoAccept(); }

  void Stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
      self->closed_ = true;
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->retry_.cancel();
    });
  }

 private:
  bool OpenOn(const tcp::endpoint& endpoint, beast::error_code& ec) {
    beast::error_code ignored;
    acceptor_.close(ignored);
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return false;
    if (endpoint.address().is_v6()) acceptor_.set_option(net::ip::v6_only(false), ignored);
    acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    return !ec;
  }

  static bool Report(const beast::error_code& ec, ListenerError* error) {
    *error = ListenerErrorFromSystem(ec.value(), ec.message());
    return false;
  }

  void DoAccept() {
    acceptor_.async_accept(net::make_strand(ioc_),
                           beast::bind_front_handler(&Listener::OnAccept, shared_from_this()));
  }

  void OnAccept(beast::error_code ec, tcp::socket socket) {
    if (closed_) return;
    if (ec) return RetryAccept(ec);
    StartSession(std::move(socket));
    AcceptWhenThereIsRoom();
  }

  // Accepts the next connection once fewer than the connections allowed are open; until then
  // new connections wait in the kernel's backlog rather than being served half-way.
  void AcceptWhenThereIsRoom() {
    if (state_.connections.load() < state_.options.max_connections) return DoAccept();
    retry_.expires_after(kConnectionWaitDelay);
    retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec && !self->closed_) self->AcceptWhenThereIsRoom();
    });
  }

  void RetryAccept(const beast::error_code& ec) {
    __SysMessage(kLogWarn, kModule, "Accepting a connection failed: %s", ec.message().c_str());
    retry_.expires_after(kAcceptRetryDelay);
    retry_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
      if (!wait_ec && !self->closed_) self->DoAccept();
    });
  }

  // Each connection gets the certificate bound to the port at the moment it arrives.
  void StartSession(tcp::socket socket) {
    ConnectionTls tls;
    if (!state_.tls.ForPort(state_.port, &tls)) return;  // the socket closes as it goes
    SSL* ssl = SSL_new(tls.context.get());
    if (ssl == nullptr) return;
    if ((tls.binding_flags & platform::kTlsBindingNegotiateClientCertificate) != 0) {
      RequestOptionalClientCertificate(ssl);
    }
    std::make_shared<Session>(std::move(socket), ssl, tls.binding_flags, state_)->Run();
  }

  net::io_context& ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retry_;
  ServerState& state_;
  bool closed_ = false;  // on the acceptor's strand
};

}  // namespace

struct HttpsServer::Impl {
  Impl(uint16_t port, bool certificate_endpoint, const ListenerOptions& options,
       RequestHandler handler)
      : requested_port(port),
        state(certificate_endpoint, options, std::move(handler)),
        ioc(static_cast<int>(IoThreadCount(options))) {}

  static unsigned IoThreadCount(const ListenerOptions& options) {
    return PerProcessorIfZero(options.io_threads);
  }

  void RunIo() {
    CORE::SetCurrentThreadName("XmlApi I/O");
    while (true) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        __SysMessage(kLogError, kModule, "HTTPS service error: %s", e.what());
      }
    }
  }

  void StopSessions() {
    std::vector<std::shared_ptr<Session>> live;
    {
      std::lock_guard lock(state.sessions_mutex);
      state.stopping = true;
      for (auto& [id, session] : state.sessions) {
        if (auto locked = session.lock()) live.push_back(std::move(locked));
      }
    }
    for (auto& session : live) session->Stop();
  }

  const uint16_t requested_port;
  ServerState state;
  net::io_context ioc;
  std::shared_ptr<Listener> listener;
  std::vector<std::thread> io_threads;
  bool started = false;
};

HttpsServer::HttpsServer(uint16_t port, bool certificate_endpoint, const ListenerOptions& options,
                         RequestHandler handler)
    : impl_(std::make_unique<Impl>(port, certificate_endpoint, options, std::move(handler))) {}

HttpsServer::~HttpsServer() { Stop(); }

bool HttpsServer::Start(ListenerError* error) {
  if (impl_->started) return true;
  impl_->listener = std::make_shared<Listener>(impl_->ioc, impl_->state);
  if (!impl_->listener->Open(impl_->requested_port, error)) {
    impl_->listener.reset();
    return false;
  }
  impl_->state.port = impl_->listener->port();
  impl_->listener->Run();
  impl_->started = true;
  unsigned threads = Impl::IoThreadCount(impl_->state.options);
  for (unsigned i = 0; i < threads; ++i) impl_->io_threads.emplace_back([this] { impl_->RunIo(); });
  return true;
}

uint16_t HttpsServer::port() const { return impl_->state.port; }

void HttpsServer::Stop() {
  if (!impl_->started) return;
  impl_->started = false;
  impl_->listener->Stop();
  impl_->StopSessions();
  for (std::thread& thread : impl_->io_threads) thread.join();
  impl_->io_threads.clear();
  impl_->state.pool.Stop();
  impl_->listener.reset();
}

}  // namespace xmlapi
