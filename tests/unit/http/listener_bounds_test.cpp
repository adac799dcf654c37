// The listener's bounds on what clients can make it hold: connections, request body memory,
// requests waiting for a handler, and the time a handshake or a request may take.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "https_server_test_env.h"
#include "xmlapi/framework/event.h"

namespace xmlapi::testing {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Builds a raw POST to the XML endpoint whose Content-Length equals the body's byte count, so the
// server reads exactly the body; a body of "hold" gives Content-Length: 4.
std::string Post(const std::string& body) {
  return "POST /broker/xml HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// A plain TCP connection to the port that never starts TLS; true when the server closed it
// within `limit`.
bool ClosedWithin(uint16_t port, milliseconds limit) {
  // If connect fails, the socket is closed and the result stays false, so an unreachable port
  // never passes as a timely close.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool closed = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    pollfd wait{fd, POLLIN, 0};
    char byte;
    // poll returns 1 once the socket is readable within the limit; recv then gives 0 for an
    // orderly close or -1 for a reset, and either counts as closed. A received byte or a poll
    // timeout leaves the result false. Since no TLS hello is ever written, only the server's
    // handshake timer can close it.
    closed = poll(&wait, 1, static_cast<int>(limit.count())) == 1 && recv(fd, &byte, 1, 0) <= 0;
  }
  close(fd);
  return closed;
}

// A handler that holds requests whose body starts with "hold" until released.
class HoldingHandler {
 public:
  RequestHandler AsHandler() {
    // The lambda captures this, so the HoldingHandler must live as long as the server may call it;
    // rfind at position 0 is a prefix test.
    return [this](const HttpRequest& request, HttpReply* reply) {
      if (request.body.rfind("hold", 0) == 0) {
        // Set comes before Wait, so a test that saw entered_ knows a handler thread is blocked and
        // its request body is still held.
        entered_.Set();
        release_.Wait();
      }
      reply->sent = true;
      reply->body = "<broker/>";
    };
  }
  // Returns false when no held request arrived within the wait, so the ASSERT around it fails
  // instead of the test hanging.
  bool WaitEntered() { return entered_.WaitFor(5000); }
  void Release() { release_.Set(); }

 private:
  ManualResetEvent entered_;
  ManualResetEvent release_;
};

class ListenerBoundsTest : public HttpsServerTest {};

TEST_F(ListenerBoundsTest, BodiesBeyondTheSharedMemoryBoundGet503UntilMemoryIsBack) {
  HoldingHandler handler;
  ListenerOptions options;
  options.body_memory_limit_bytes = 64 * 1024;
  StartServer(handler.AsHandler(), options);

  // A declared length is not memory: these hold a few bytes each, not a megabyte.
  std::vector<std::unique_ptr<TlsTestClient>> declared;
  // Each of these declares 1,048,576 bytes but sends only "some bytes"; if declared lengths were
  // charged, any one would exceed the 65,536-byte bound by itself.
  for (int i = 0; i < 4; ++i) {
    declared.push_back(Connect());
    ASSERT_TRUE(declared.back()->Write(
        "POST /broker/xml HTTP/1.1\r\nContent-Length: 1048576\r\n\r\nsome bytes"));
  }
  auto held = Connect();
  // "hold" plus 30,000 bytes is 30,004 bytes, held in memory while the handler blocks.
  ASSERT_TRUE(held->Write(Post("hold" + std::string(30'000, 'x'))));
  ASSERT_TRUE(handler.WaitEntered());

  auto refused = Connect();
  // 30,004 held plus 40,000 is 70,004 bytes, over 65,536, so this body is refused before it is
  // read in full.
  ASSERT_TRUE(refused->Write(Post(std::string(40'000, 'y'))));
  TestResponse busy = refused->Read();
  EXPECT_EQ(busy.status, 503);
  ASSERT_EQ(busy.headers.count("retry-after"), 1u);
  EXPECT_EQ(busy.headers.find("retry-after")->second, "5");
  EXPECT_TRUE(refused->WaitForClose()) << "the unread rest of the body ends the connection";

  // Releasing frees the held 30,004 bytes, after which a 40,000-byte body fits under the bound
  // again.
  handler.Release();
  EXPECT_EQ(held->Read().status, 200);
  EXPECT_EQ(Connect()->Send("POST", "/broker/xml", std::string(40'000, 'y')).status, 200);
}

TEST_F(ListenerBoundsTest, RequestsBeyondTheQueueGet503AndTheConnectionStaysUsable) {
  HoldingHandler handler;
  ListenerOptions options;
  // There is one thread with no room to grow and a queue of one: the held request fills the
  // thread, the second fills the queue, and the third has nowhere to go.
  options.handler_threads = 1;
  options.max_handler_threads = 1;
  options.max_queued_requests = 1;
  StartServer(handler.AsHandler(), options);

  auto running = Connect();
  ASSERT_TRUE(running->Write(Post("hold")));
  ASSERT_TRUE(handler.WaitEntered());
  auto queued = Connect();
  ASSERT_TRUE(queued->Write(Post("queued")));
  std::this_thread::sleep_for(milliseconds(200));  // let it reach the queue

  auto refused = Connect();
  // This connection is reused at the end to show that a 503 leaves it open.
  TestResponse busy = refused->Send("POST", "/broker/xml", "late");
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.headers.count("retry-after"), 1u);

  handler.Release();
  EXPECT_EQ(running->Read().status, 200);
  EXPECT_EQ(queued->Read().status, 200);
  EXPECT_EQ(refused->Send("POST", "/broker/xml", "again").status, 200);
}

TEST_F(ListenerBoundsTest, ConnectionsBeyondTheBoundWaitUntilOneEnds) {
  RecordingHandler handler;
  ListenerOptions options;
  options.max_connections = 2;
  StartServer(handler.AsHandler(), options);
  auto first = Connect();
  auto second = Connect();
  // A reply on the second connection shows it is served while the first stays open.
  ASSERT_EQ(second->Send("POST", "/broker/xml").status, 200);

  auto third = std::make_unique<TlsTestClient>();
  // Connect runs on its own thread because it blocks while both allowed connections are open;
  // third, captured by reference, outlives the future because get is called before the test ends.
  auto connected = std::async(std::launch::async, [&] { return third->Connect(server_->port()); });
  EXPECT_EQ(connected.wait_for(milliseconds(400)), std::future_status::timeout)
      << "served although every connection allowed is open";
  // Dropping the first client closes its connection and frees a slot for the waiting one.
  first.reset();
  ASSERT_TRUE(connected.get());
  EXPECT_EQ(third->Send("POST", "/broker/xml").status, 200);
}

TEST_F(ListenerBoundsTest, AHandshakeThatNeverComesIsCutAtItsOwnTimeOut) {
  RecordingHandler handler;
  ListenerOptions options;
  options.tls_handshake_timeout = milliseconds(300);
  StartServer(handler.AsHandler(), options);  // header and idle time-outs stay long
  EXPECT_TRUE(ClosedWithin(server_->port(), milliseconds(2000)));
}

TEST_F(ListenerBoundsTest, ATricklingBodyIsCutAtTheHeaderTimeOut) {
  RecordingHandler handler;
  ListenerOptions options;
  options.header_timeout = milliseconds(400);
  // The idle limit is far above the 100 ms gaps between bytes, so only the header limit, which
  // here also covers the body, can end the connection.
  options.idle_timeout = milliseconds(10'000);
  StartServer(handler.AsHandler(), options);
  auto slow = Connect();
  // The declared 100 bytes never all arrive, since at most 30 follow.
  ASSERT_TRUE(slow->Write("POST /broker/xml HTTP/1.1\r\nContent-Length: 100\r\n\r\n"));
  auto started = Clock::now();
  bool open = true;
  for (int i = 0; i < 30 && open; ++i) {  // one byte every 100 ms: 3 s if never cut
    std::this_thread::sleep_for(milliseconds(100));
    // Write fails once the server has closed, which ends the loop early.
    open = slow->Write("x");
  }
  EXPECT_TRUE(slow->WaitForClose());
  // 1500 ms allows for scheduling over the 400 ms limit, yet stays well below the 3 s an uncut
  // connection would take.
  EXPECT_LT(Clock::now() - started, milliseconds(1500));
  // The body never completed, so no request reached the handler.
  EXPECT_TRUE(handler.Requests().empty());
}

TEST_F(ListenerBoundsTest, TheClientAddressReachesTheHandler) {
  RecordingHandler handler;
  StartServer(handler.AsHandler());
  ASSERT_EQ(Connect()->Send("POST", "/broker/xml").status, 200);
  ASSERT_EQ(handler.Requests().size(), 1u);
  // The client connects over loopback, so the handler sees that address as text.
  EXPECT_EQ(handler.Requests()[0].peer_address, "127.0.0.1");
}

}  // namespace
}  // namespace xmlapi::testing
