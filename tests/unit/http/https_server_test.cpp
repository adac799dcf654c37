// The listener against a real TLS client: what reaches the handler, what the listener answers
// itself, keep-alive, limits, time-outs and the certificate binding.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "https_server_test_env.h"
#include "xmlapi/framework/event.h"

namespace xmlapi::testing {
namespace {

TEST_F(HttpsServerTest, HandlerSeesTheRequestAndItsReplyIsWrittenAsGiven) {
  // The script runs after RecordingHandler has recorded the request and filled its defaults, so it
  // only overrides these fields. Both cookie strings must arrive as separate Set-Cookie headers,
  // and the expires text is written unchanged.
  RecordingHandler handler([](const HttpRequest&, HttpReply* reply) {
    reply->set_cookies = {"a=1; Path=/", "JSESSIONID=xyz; Path=/; HttpOnly;"};
    reply->last_modified = "Thu, 01 Jan 1970 00:00:00 GMT";
    reply->expires = "5 Dec 2027 11:27:28 GMT";
  });
  StartServer(handler.AsHandler());
  auto client = Connect();

  TestResponse response = client->Send("POST", "/broker/xml?x=1", "<broker/>",
                                       "Content-Type: text/xml\r\nCookie: JSESSIONID=abc\r\n");

  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, "<broker/>");
  EXPECT_EQ(response.headers.find("content-type")->second, "text/xml;charset=UTF-8");
  EXPECT_EQ(response.headers.count("set-cookie"), 2u);
  EXPECT_EQ(response.headers.find("expires")->second, "5 Dec 2027 11:27:28 GMT");
  // The listener adds a Date header of its own but no Server header.
  EXPECT_EQ(response.headers.count("server"), 0u);
  EXPECT_EQ(response.headers.count("date"), 1u);
  std::vector<HttpRequest> seen = handler.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].verb, "POST");
  // to_url is rebuilt from the https scheme, the Host header and the request target with its query
  // string.
  EXPECT_EQ(seen[0].to_url, "https://desktop.example.test/broker/xml?x=1");
  EXPECT_EQ(seen[0].host, "desktop.example.test");
  EXPECT_EQ(seen[0].content_type, "text/xml");
  EXPECT_EQ(seen[0].cookie, "JSESSIONID=abc");
  EXPECT_EQ(seen[0].body, "<broker/>");
  // The binding asks for no client certificate, so the request carries none and its token is null.
  EXPECT_TRUE(seen[0].client_certificate.empty());
  EXPECT_EQ(seen[0].token, nullptr);
}

TEST_F(HttpsServerTest, AbsentHeadersReachTheHandlerAsAbsent) {
  RecordingHandler handler;
  StartServer(handler.AsHandler());
  auto client = Connect();
  // Written raw so that Host, Cookie and Content-Type are missing; the optional fields must then
  // be unset rather than empty. to_url is left with nothing between the slashes.
  ASSERT_TRUE(client->Write("GET /broker/resources/icon/a.png HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(client->Read().status, 200);
  std::vector<HttpRequest> seen = handler.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].host.has_value());
  EXPECT_FALSE(seen[0].cookie.has_value());
  EXPECT_FALSE(seen[0].content_type.has_value());
  EXPECT_EQ(seen[0].to_url, "https:///broker/resources/icon/a.png");
}

TEST_F(HttpsServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  RecordingHandler handler;
  StartServer(handler.AsHandler());
  auto first = Connect();
  ASSERT_EQ(first->Send("POST", "/broker/xml", "1").status, 200);
  ASSERT_EQ(first->Send("POST", "/broker/xml", "2").status, 200);
  auto second = Connect();
  ASSERT_EQ(second->Send("POST", "/broker/xml", "3").status, 200);

  std::vector<HttpRequest> seen = handler.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // connection_id lets the handler tell which requests shared a TLS connection: the two sent on
  // first match, and the one on second differs.
  EXPECT_EQ(seen[0].connection_id, seen[1].connection_id);
  EXPECT_NE(seen[0].connection_id, seen[2].connection_id);
}

TEST_F(HttpsServerTest, PathsOutsideTheEndpointsAre404WithoutTheHandler) {
  RecordingHandler handler;
  StartServer(handler.AsHandler());
  auto client = Connect();
  // Only paths under the endpoint prefixes reach the handler. The list covers a bare root, a
  // prefix without a slash, near-miss prefixes and a dot-segment path. /brokercert is refused
  // because this server was started without the certificate endpoint.
  for (const char* target : {"/", "/broker", "/brokerx/xml", "/brokercert/xml", "/index.html",
                             "/broker/../brokercert/xml"}) {
    TestResponse response = client->Send("POST", target, "<broker/>");
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.reason, "Not Found") << target;
  }
  EXPECT_TRUE(handler.Requests().empty());
  // Besides showing that a 404 keeps the connection open, this shows the endpoint prefix is
  // matched without regard to case.
  EXPECT_EQ(client->Send("POST", "/BROKER/xml").status, 200);  // the connection stays usable
}

TEST_F(HttpsServerTest, ReplyNotSentClosesTheConnectionWithoutAnswer) {
  RecordingHandler handler([](const HttpRequest&, HttpReply* reply) { reply->sent = false; });
  StartServer(handler.AsHandler());
  auto client = Connect();
  ASSERT_TRUE(client->Write("POST /broker/xml HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
  // Status 0 from Read means no status line arrived before the connection ended.
  EXPECT_EQ(client->Read().status, 0);
  EXPECT_TRUE(client->WaitForClose());
}

TEST_F(HttpsServerTest, RepliesThatCannotBeWrittenSafelyCloseTheConnection) {
  struct Case {
    const char* name;
    std::function<void(HttpReply*)> spoil;
  };
  // Each case puts a value in the reply that has no place in a well-formed header or status line,
  // and the listener must drop the connection rather than write it.
  const Case kCases[] = {
      {"line break in Location", [](HttpReply* r) { r->location = "https://h/\r\nX-Evil: 1"; }},
      {"line break in a cookie", [](HttpReply* r) { r->set_cookies = {"a=1\nSet-Cookie: b=2"}; }},
      {"status out of range", [](HttpReply* r) { r->status_code = 1000; }},
  };
  for (const Case& c : kCases) {
    RecordingHandler handler([&c](const HttpRequest&, HttpReply* reply) { c.spoil(reply); });
    StartServer(handler.AsHandler());
    auto client = Connect();
    ASSERT_TRUE(client->Write("POST /broker/xml HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(client->Read().status, 0) << c.name;
    // The server is stopped at the end of each pass, before StartServer replaces server_ for the
    // next case.
    server_->Stop();
  }
}

TEST_F(HttpsServerTest, HandlerThatThrowsClosesOnlyItsConnection) {
  // The exception ends only that connection: a fresh connection still gets a normal answer, so the
  // listener contains a throwing handler per request.
  RecordingHandler handler([](const HttpRequest& request, HttpReply*) {
    if (request.body == "throw") throw std::runtime_error("boom");
  });
  StartServer(handler.AsHandler());
  auto client = Connect();
  ASSERT_TRUE(client->Write("POST /broker/xml HTTP/1.1\r\nContent-Length: 5\r\n\r\nthrow"));
  EXPECT_EQ(client->Read().status, 0);
  EXPECT_EQ(Connect()->Send("POST", "/broker/xml", "fine").status, 200);
}

TEST_F(HttpsServerTest, ConnectionCloseFromTheHandlerIsWrittenAndHonoured) {
  RecordingHandler handler(
      [](const HttpRequest&, HttpReply* reply) { reply->connection = "Close"; });
  StartServer(handler.AsHandler());
  auto client = Connect();
  TestResponse response = client->Send("POST", "/broker/xml", "<broker/>");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.find("connection")->second, "Close");
  EXPECT_TRUE(client->WaitForClose());
}

TEST_F(HttpsServerTest, AWaitingHandlerDoesNotHoldUpOtherConnections) {
  ManualResetEvent release;
  // StartServer sets two I/O threads. While the four waiting requests sit in the handler, the
  // quick request on a fifth connection is still answered, so handler calls must not occupy the
  // network threads.
  RecordingHandler handler([&release](const HttpRequest& request, HttpReply*) {
    if (request.body == "wait") release.Wait();
  });
  StartServer(handler.AsHandler());
  std::vector<std::unique_ptr<TlsTestClient>> waiting;
  for (int i = 0; i < 4; ++i) {  // more than there are network threads
    waiting.push_back(Connect());
    ASSERT_TRUE(
        waiting.back()->Write("POST /broker/xml HTTP/1.1\r\nContent-Length: 4\r\n\r\nwait"));
  }
  EXPECT_EQ(Connect()->Send("POST", "/broker/xml", "quick").status, 200);
  release.Set();
  // Each blocked request gets its 200 only after release, over the connection it was sent on.
  for (auto& client : waiting) EXPECT_EQ(client->Read().status, 200);
}

TEST_F(HttpsServerTest, StopLetsTheRequestInProgressFinishThenRefusesConnections) {
  ManualResetEvent entered;
  ManualResetEvent release;
  // Signals entry and then blocks, so the test knows a request is in progress before it calls
  // Stop.
  RecordingHandler handler([&](const HttpRequest&, HttpReply*) {
    entered.Set();
    release.Wait();
  });
  StartServer(handler.AsHandler());
  uint16_t port = server_->port();
  auto busy = Connect();
  auto idle = Connect();
  ASSERT_TRUE(busy->Write("POST /broker/xml HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
  ASSERT_TRUE(entered.WaitFor(5000));

  // Stop runs on another thread because it blocks until the handler in progress returns.
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  // The idle connection is closed at once, without waiting for the busy one.
  EXPECT_TRUE(idle->WaitForClose());
  // The 200 ms wait must time out, showing Stop is still held by the running handler.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.Set();
  TestResponse response = busy->Read();
  EXPECT_EQ(response.status, 200);
  // The listener itself marks this last reply with a lower-case "close", since the handler set no
  // Connection value.
  EXPECT_EQ(response.headers.find("connection")->second, "close");
  stopped.get();
  TlsTestClient late;
  // After Stop returns, the saved port refuses new connections.
  EXPECT_FALSE(late.Connect(port));
}

TEST_F(HttpsServerTest, OversizedRequestsAreDroppedUnanswered) {
  struct Case {
    const char* name;
    std::string request;
  };
  // Body and header limits are both 1024 bytes. The cases exceed them by a declared length of
  // 1025, by one chunk whose hex size 401 is 1025 bytes, and by a 2048-byte header value.
  const Case kCases[] = {
      {"declared body over the limit",
       "POST /broker/xml HTTP/1.1\r\nContent-Length: 1025\r\n\r\n" + std::string(1025, 'x')},
      {"chunked body over the limit",
       "POST /broker/xml HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n401\r\n" +
           std::string(1025, 'x') + "\r\n0\r\n\r\n"},
      {"headers over the limit", "POST /broker/xml HTTP/1.1\r\nX-Big: " + std::string(2048, 'h') +
                                     "\r\nContent-Length: 0\r\n\r\n"},
  };
  RecordingHandler handler;
  ListenerOptions options;
  options.body_limit_bytes = 1024;
  options.header_limit_bytes = 1024;
  StartServer(handler.AsHandler(), options);
  for (const Case& c : kCases) {
    auto client = Connect();
    client->Write(c.request);
    // Every oversized request gets no answer, and none of them reaches the handler.
    EXPECT_EQ(client->Read().status, 0) << c.name;
  }
  EXPECT_TRUE(handler.Requests().empty());
  std::string at_limit(1024, 'x');
  // A body of exactly 1024 bytes is accepted, so a body equal to the limit passes.
  EXPECT_EQ(Connect()->Send("POST", "/broker/xml", at_limit).status, 200);
}

TEST_F(HttpsServerTest, SlowHeadersAndIdleConnectionsAreDisconnected) {
  RecordingHandler handler;
  ListenerOptions options;
  // The header time-out of 300 ms is shorter than the idle time-out of 600 ms, so the two can be
  // told apart by timing.
  options.header_timeout = std::chrono::milliseconds(300);
  options.idle_timeout = std::chrono::milliseconds(600);
  StartServer(handler.AsHandler(), options);

  auto slow = Connect();
  ASSERT_TRUE(slow->Write("POST /broker/xml HTTP/1.1\r\n"));
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(slow->WaitForClose());
  // The 550 ms bound lies below the 600 ms idle time-out, so only the header time-out can explain
  // the close.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(550));

  auto idle = Connect();
  ASSERT_EQ(idle->Send("POST", "/broker/xml").status, 200);
  // The connection survives this gap between complete requests, so the header time-out does not
  // apply while idle; after the second reply the idle time-out closes it.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // past the header time-out
  ASSERT_EQ(idle->Send("POST", "/broker/xml").status, 200);
  EXPECT_TRUE(idle->WaitForClose());
}

TEST_F(HttpsServerTest, ChangedBindingServesNewConnectionsWithTheNewCertificate) {
  RecordingHandler handler;
  StartServer(handler.AsHandler());
  auto before = Connect();
  // The first connection is served with the certificate that StartServer bound.
  EXPECT_EQ(before->ServerCertificate(), server_certificate_.der);

  platform::testing::TestCertificate renewed = AddServerCertificate("renewed.example.test");
  // Rebinding affects only new handshakes: after sees the renewed certificate, while before keeps
  // working on its existing TLS session.
  Bind(renewed.der);
  auto after = Connect();
  EXPECT_EQ(after->ServerCertificate(), renewed.der);
  EXPECT_EQ(after->Send("POST", "/broker/xml").status, 200);
  EXPECT_EQ(before->Send("POST", "/broker/xml").status, 200);
}

TEST_F(HttpsServerTest, WithoutABindingNoHandshakeSucceeds) {
  RecordingHandler handler;
  StartServer(handler.AsHandler());
  // Removing the binding after Start leaves no certificate for the port, so the handshake fails
  // even though the socket still listens.
  platform::TlsBindingService().Delete("0.0.0.0", server_->port());
  TlsTestClient client;
  EXPECT_FALSE(client.Connect(server_->port()));
}

TEST_F(HttpsServerTest, PortInUseIsReportedAsAlreadyExists) {
  RecordingHandler handler;
  StartServer(handler.AsHandler());
  // A second server on the port already taken must fail Start and report the error code and the
  // single message text checked below.
  HttpsServer second(server_->port(), false, ListenerOptions{}, handler.AsHandler());
  ListenerError error;
  ASSERT_FALSE(second.Start(&error));
  EXPECT_EQ(error.hresult, 0x800700B7u);
  ASSERT_EQ(error.strings.size(), 1u);
  EXPECT_EQ(error.strings[0], "Cannot create a file when that file already exists.");
}

// Client certificates: requested when the binding asks, verified against "Root", mapped to an
// account by principal name.
class ClientCertificateTest : public HttpsServerTest {
 protected:
  void SetUp() override {
    // Adds a trusted CA to the "Root" store and an account whose principal name matches the one
    // ClientCertificate puts in its certificates, so a verified certificate can be mapped to
    // alice.
    HttpsServerTest::SetUp();
    platform::testing::CertificateParams ca_params;
    ca_params.common_name = "Test Root";
    ca_params.ca = true;
    ca_params.not_before = kServerTestTime - 3600;
    ca_params.not_after = kServerTestTime + kOneYear;
    root_ = platform::testing::MakeTestCertificate(ca_params);
    platform::StoredCertificate added;
    ASSERT_EQ(platform::CertificateStoreService().Add("Root", root_.der, "", "", &added), 0u);
    platform::NewAccount account;
    account.name = "alice";
    account.upn = "alice@example.test";
    std::string sid;
    ASSERT_EQ(platform::AccountsService().AddAccount(account, &sid), 0u);
    alice_sid_ = sid;
  }

  platform::testing::TestCertificate ClientCertificate(
      const platform::testing::TestCertificate* issuer) {
    platform::testing::CertificateParams params;
    params.common_name = "alice";
    params.upn = "alice@example.test";
    params.not_before = kServerTestTime - 3600;
    params.not_after = kServerTestTime + kOneYear;
    params.extended_key_usages = {"1.3.6.1.5.5.7.3.2"};
    return platform::testing::MakeTestCertificate(params, issuer);
  }

  std::unique_ptr<TlsTestClient> ConnectWith(const platform::testing::TestCertificate& cert) {
    auto client = std::make_unique<TlsTestClient>();
    client->UseClientCertificate(cert.der, cert.key_pem);
    EXPECT_TRUE(client->Connect(server_->port()));
    return client;
  }

  platform::testing::TestCertificate root_;
  std::string alice_sid_;
};

// Together these flags make the binding ask for a client certificate and map a verified one to an
// account.
constexpr uint32_t kAskAndMap =
    platform::kTlsBindingNegotiateClientCertificate | platform::kTlsBindingMapToAccount;

// Both endpoints on the same connection see the certificate and a token for alice's account.
TEST_F(ClientCertificateTest, VerifiedCertificateReachesTheHandlerWithItsAccount) {
  RecordingHandler handler;
  StartServer(handler.AsHandler(), {}, true, kAskAndMap);
  platform::testing::TestCertificate alice = ClientCertificate(&root_);
  auto client = ConnectWith(alice);
  ASSERT_EQ(client->Send("POST", "/brokercert/xml", "<broker/>").status, 200);
  ASSERT_EQ(client->Send("POST", "/broker/xml", "<broker/>").status, 200);

  std::vector<HttpRequest> seen = handler.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const HttpRequest& request : seen) {
    EXPECT_EQ(request.client_certificate, alice.der);
    ASSERT_NE(request.token, nullptr);
    EXPECT_EQ(request.token->user_sid, alice_sid_);
  }
}

TEST_F(ClientCertificateTest, CertificateEndpointNeedsAVerifiedCertificate) {
  RecordingHandler handler;
  StartServer(handler.AsHandler(), {}, true, kAskAndMap);
  platform::testing::TestCertificate untrusted = ClientCertificate(nullptr);
  // One client sends no certificate and the other an unverifiable one.
  std::unique_ptr<TlsTestClient> clients[] = {Connect(), ConnectWith(untrusted)};
  for (auto& client : clients) {
    TestResponse response = client->Send("POST", "/brokercert/xml", "<broker/>");
    // /brokercert answers 403 without calling the handler, while /broker still reaches it with no
    // certificate and no token; so only two requests are recorded.
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(response.reason, "Forbidden");
    EXPECT_EQ(client->Send("POST", "/broker/xml", "<broker/>").status, 200);
  }
  std::vector<HttpRequest> seen = handler.Requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const HttpRequest& request : seen) {
    EXPECT_TRUE(request.client_certificate.empty());
    EXPECT_EQ(request.token, nullptr);
  }
}

TEST_F(ClientCertificateTest, WithoutMappingTheCertificateComesWithoutToken) {
  RecordingHandler handler;
  // Asking for certificates without the mapping flag delivers the verified certificate but no
  // token.
  StartServer(handler.AsHandler(), {}, true, platform::kTlsBindingNegotiateClientCertificate);
  auto client = ConnectWith(ClientCertificate(&root_));
  ASSERT_EQ(client->Send("POST", "/brokercert/xml", "<broker/>").status, 200);
  ASSERT_EQ(handler.Requests().size(), 1u);
  EXPECT_FALSE(handler.Requests()[0].client_certificate.empty());
  EXPECT_EQ(handler.Requests()[0].token, nullptr);
}

}  // namespace
}  // namespace xmlapi::testing
