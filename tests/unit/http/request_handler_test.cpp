/*
 * Tests the HTTP request handler, which checks an HttpRequest, hands a ClientRequest to a
 * dispatcher, and turns the dispatcher's ClientReply into an HttpReply with status, headers,
 * cookies and body. Most tests pass RecordRequest as the dispatcher; it stores what it was handed
 * in a global and answers with a reply the test set. SetUp resets that global before every test. A
 * few tests call Send from the HttpTest fixture instead of the recorder, to check cookies and
 * logout. Parameterized suites cover verbs, redirect hosts and client certificates.
 */
#include "xmlapi/http/request_handler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "http_test_env.h"

namespace xmlapi::testing {
namespace {

// A dispatcher that records what it was handed and answers what the test set.
struct RecordingDispatcher {
  // Counts dispatches, so a test can show the dispatcher was never reached.
  int calls = 0;
  ClientRequest seen;
  ClientReply answer;
};
// RecordRequest is a free function with no object of its own, so what it records lives here.
RecordingDispatcher g_dispatcher;

void RecordRequest(const ClientRequest& request, ClientReply* reply) {
  ++g_dispatcher.calls;
  // Only the last request handed over is kept.
  g_dispatcher.seen = request;
  *reply = g_dispatcher.answer;
}

class RequestHandlerTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    // Resetting here keeps calls and seen from one test out of the next; every test starts with
    // the "<broker/>" answer unless it sets another.
    g_dispatcher = RecordingDispatcher();
    g_dispatcher.answer.text = "<broker/>";
  }

  static HttpReply SendToRecorder(const HttpRequest& request) {
    HttpReply reply;
    ProcessMessageWithDispatcher(request, &reply, RecordRequest);
    return reply;
  }

  // A file that cannot be opened yields an empty vector, which the certificate test catches with
  // its ASSERT.
  static std::vector<uint8_t> Fixture(const std::string& name) {
    std::ifstream in(std::string(XMLAPI_FIXTURES_DIR) + "/http/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

struct VerbCase {
  const char* verb;
  int status;
};
// Prints the verb, so each parameterized case is named by it in the test output.
void PrintTo(const VerbCase& c, std::ostream* out) { *out << c.verb; }

class VerbTest : public RequestHandlerTest, public ::testing::WithParamInterface<VerbCase> {};

// Only GET and POST are served, in any case; a GET of the XML endpoint finds no resource.
TEST_P(VerbTest, AnswersByVerb) {
  // Starting from a valid POST and swapping only the verb makes the status depend on the verb
  // alone; "POSTX" getting 405 shows the verb must match whole, not by prefix.
  HttpRequest request = Post(Document("<set-locale/>"));
  request.verb = GetParam().verb;
  HttpReply reply = SendToRecorder(request);
  ASSERT_TRUE(reply.sent);
  EXPECT_EQ(reply.status_code, GetParam().status);
  if (GetParam().status == 405) {
    EXPECT_EQ(reply.status_text, "Method Not Allowed");
    EXPECT_TRUE(reply.body.empty());
    EXPECT_TRUE(reply.content_type.empty());
    EXPECT_TRUE(reply.set_cookies.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Verbs, VerbTest,
                         ::testing::Values(VerbCase{"POST", 200}, VerbCase{"post", 200},
                                           VerbCase{"pOsT", 200}, VerbCase{"get", 404},
                                           VerbCase{"GET", 404}, VerbCase{"PUT", 405},
                                           VerbCase{"DELETE", 405}, VerbCase{"HEAD", 405},
                                           VerbCase{"POSTX", 405}));

TEST_F(RequestHandlerTest, PostIsAnsweredWithTheDispatchersDocument) {
  // A non-default answer shows that the body is the dispatcher's text unchanged.
  g_dispatcher.answer.text = "<broker version=\"14.0\"><x/></broker>";
  HttpReply reply = SendToRecorder(Post(Document("<set-locale/>")));
  ASSERT_TRUE(reply.sent);
  EXPECT_EQ(reply.status_code, 200);
  EXPECT_EQ(reply.status_text, "OK");
  EXPECT_EQ(reply.content_type, "text/xml;charset=UTF-8");
  EXPECT_EQ(reply.body, g_dispatcher.answer.text);
  EXPECT_EQ(g_dispatcher.seen.text, Document("<set-locale/>"));
  // A plain reply has no Connection, Last-Modified or Expires value.
  EXPECT_TRUE(reply.connection.empty());
  EXPECT_TRUE(reply.last_modified.empty());
  EXPECT_TRUE(reply.expires.empty());
}

TEST_F(RequestHandlerTest, UnreadableRequestsGetNoReply) {
  HttpRequest without_type = Post(Document("<set-locale/>"));
  without_type.content_type.reset();
  HttpRequest without_url = Post(Document("<set-locale/>"));
  without_url.to_url.clear();
  HttpRequest without_verb = Post(Document("<set-locale/>"));
  without_verb.verb.clear();
  // Each copy lacks just one of content type, URL or verb; any one missing means no reply at all
  // and no dispatch.
  for (const HttpRequest& request : {without_type, without_url, without_verb}) {
    EXPECT_FALSE(SendToRecorder(request).sent);
  }
  EXPECT_EQ(g_dispatcher.calls, 0);
}

// The dispatcher sees the location id the client sent, which is empty on a first contact even
// though the reply gives the client a new one.
TEST_F(RequestHandlerTest, PassesTheRequestFactsToTheDispatcher) {
  auto token = std::make_shared<platform::Token>();
  HttpRequest request = Post(Document("<set-locale/>"));
  request.cookie = "JSESSIONID=abc; com.dakmere.vdi.broker.location.id=OLD";
  request.token = token;
  SendToRecorder(request);
  // The Cookie header is split into the session cookie and the location id, while the host and
  // token pass through unchanged; with no client certificate the UPN stays empty.
  EXPECT_EQ(g_dispatcher.seen.session_cookie, "abc");
  EXPECT_EQ(g_dispatcher.seen.location_id, "OLD");
  EXPECT_EQ(g_dispatcher.seen.host, "desktop.example.test");
  EXPECT_EQ(g_dispatcher.seen.token, token);
  EXPECT_TRUE(g_dispatcher.seen.certificate_upn.empty());

  // Without Cookie and Host the facts are empty, and the reply carries one Set-Cookie line for a
  // new location id.
  request.cookie.reset();
  request.host.reset();
  HttpReply reply = SendToRecorder(request);
  EXPECT_TRUE(g_dispatcher.seen.session_cookie.empty());
  EXPECT_TRUE(g_dispatcher.seen.location_id.empty());
  EXPECT_TRUE(g_dispatcher.seen.host.empty());
  ASSERT_EQ(reply.set_cookies.size(), 1u);
  EXPECT_EQ(reply.set_cookies[0].rfind("com.velmora.vdi.broker.location.id=", 0), 0u);
}

// A client that brings an unknown session cookie and no location id gets both cookies, each
// in its own header line.
TEST_F(RequestHandlerTest, FirstContactSetsBothCookies) {
  HttpRequest request = Post(Document("<set-locale/>"));
  request.cookie = "JSESSIONID=stale";
  HttpReply reply = Send(request);
  ASSERT_EQ(reply.set_cookies.size(), 2u);
  const std::string& location = reply.set_cookies[0];
  const std::string& session = reply.set_cookies[1];
  std::string prefix = "com.velmora.vdi.broker.location.id=";
  ASSERT_EQ(location.rfind(prefix, 0), 0u);
  // The location id value is taken as the 32 characters after the prefix, with the cookie
  // attributes right after it.
  EXPECT_EQ(location.substr(prefix.size() + 32),
            "; Path=/; HttpOnly; expires=Tue, 01-Jan-2036 00:00:01 GMT");
  ASSERT_EQ(session.rfind("JSESSIONID=", 0), 0u);
  // The session value lies between the 11 characters of "JSESSIONID=" and the 19 of "; Path=/;
  // HttpOnly;". For example, "JSESSIONID=abc; Path=/; HttpOnly;" has 33 characters, and substr(11,
  // 3) gives "abc".
  std::string cookie = session.substr(11, session.size() - 11 - 19);
  EXPECT_EQ(session.substr(11 + cookie.size()), "; Path=/; HttpOnly;");
  // A non-negative id shows that the new cookie names a session that now exists.
  EXPECT_GE(SessionGetID(cookie), 0);
  // Each entry becomes one header line, so none may hold CR or LF.
  for (const std::string& line : reply.set_cookies) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
  }
}

TEST_F(RequestHandlerTest, KnownClientGetsNoCookies) {
  HttpRequest request = Post(Document("<set-locale/>"));
  // A signed-in session plus a location id means no cookie needs setting.
  request.cookie = "JSESSIONID=" + SignedInCookie() + "; com.velmora.vdi.broker.location.id=L1";
  EXPECT_TRUE(Send(request).set_cookies.empty());
}

TEST_F(RequestHandlerTest, LogoutClosesTheConnection) {
  HttpRequest request = Post(Document("<do-logout/>"));
  request.cookie = "JSESSIONID=" + SignedInCookie();
  HttpReply reply = Send(request);
  ASSERT_TRUE(reply.sent);
  EXPECT_NE(reply.body.find("<logout><result>ok</result></logout>"), std::string::npos);
  EXPECT_EQ(reply.connection, "Close");
}

struct RedirectCase {
  std::optional<std::string> host;
  const char* location;   // null: no reply
  const char* href = "";  // the link in the page; "" when it is the location as it stands
};
void PrintTo(const RedirectCase& c, std::ostream* out) {
  *out << (c.location != nullptr ? c.location : "no reply");
}

class RedirectTest : public RequestHandlerTest,
                     public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, RedirectsToTheHostTheClientAddressed) {
  // A redirect path and a new session cookie in the dispatcher's answer turn the reply into a
  // redirect that still carries the cookie.
  g_dispatcher.answer.redirect_path = "/brokercert/xml";
  g_dispatcher.answer.new_session_cookie = "S1";
  HttpRequest request = Post(Document("<do-submit-authentication/>"));
  request.host = GetParam().host;
  HttpReply reply = SendToRecorder(request);
  if (GetParam().location == nullptr) {
    EXPECT_FALSE(reply.sent);
    return;
  }
  ASSERT_TRUE(reply.sent);
  EXPECT_EQ(reply.status_code, 307);
  EXPECT_EQ(reply.status_text, "Temporary Redirect");
  EXPECT_EQ(reply.location, GetParam().location);
  // An empty href field means the page links to the location itself.
  const std::string href = *GetParam().href != '\0' ? GetParam().href : GetParam().location;
  std::string link = "<A HREF=\"" + href + "\">here</A>";
  EXPECT_NE(reply.body.find(link), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.rfind("<HTML><HEAD>", 0), 0u);
  // The redirect keeps the headers of the reply it replaces.
  EXPECT_EQ(reply.content_type, "text/xml;charset=UTF-8");
  // The second cookie line is the new session named in the dispatcher's answer.
  ASSERT_EQ(reply.set_cookies.size(), 2u);
  EXPECT_EQ(reply.set_cookies[1], "JSESSIONID=S1; Path=/; HttpOnly;");
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, RedirectTest,
    ::testing::Values(RedirectCase{"desktop.example.test:443",
                                   "https://desktop.example.test:443/brokercert/xml"},
                      RedirectCase{std::nullopt, "https:///brokercert/xml"},
                      // A location that would split the header line is never written, nor one
                      // with another control character.
                      RedirectCase{"evil\r\nSet-Cookie: x=1", nullptr},
                      RedirectCase{"evil\nSet-Cookie: x=1", nullptr},
                      RedirectCase{std::string("evil\0x", 5), nullptr},
                      RedirectCase{"evil\x0bx", nullptr}, RedirectCase{"evil\x7fx", nullptr},
                      // The Host cannot leave the link's attribute or add markup to the page;
                      // the header carries it as it came.
                      RedirectCase{"h\"><script>alert('x')</script>&",
                                   "https://h\"><script>alert('x')</script>&/brokercert/xml",
                                   "https://h&quot;&gt;&lt;script&gt;alert(&#39;x&#39;)&lt;/"
                                   "script&gt;&amp;/brokercert/xml"}));

struct CertificateCase {
  const char* fixture;
  bool answered;
  const char* upn;
};
void PrintTo(const CertificateCase& c, std::ostream* out) {
  *out << c.fixture << (c.answered ? "" : " cut short");
}

class ClientCertificateTest : public RequestHandlerTest,
                              public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(ClientCertificateTest, PassesThePrincipalNameOfTheCertificate) {
  HttpRequest request = Post(Document("<set-locale/>"));
  request.client_certificate = Fixture(GetParam().fixture);
  ASSERT_FALSE(request.client_certificate.empty()) << GetParam().fixture;
  // Cutting the DER to 100 bytes leaves data that no longer parses as a certificate, so the
  // request is dropped before dispatch and seen keeps the empty UPN set in SetUp.
  if (!GetParam().answered) request.client_certificate.resize(100);
  HttpReply reply = SendToRecorder(request);
  EXPECT_EQ(reply.sent, GetParam().answered);
  EXPECT_EQ(g_dispatcher.calls, GetParam().answered ? 1 : 0);
  // In answered cases, the dispatcher sees the principal name read from that fixture's
  // certificate.
  EXPECT_EQ(g_dispatcher.seen.certificate_upn, GetParam().upn);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ClientCertificateTest,
    ::testing::Values(CertificateCase{"upn_client.der", true, "upn.user@example.test"},
                      CertificateCase{"email_client.der", true, "mail.user@example.test"},
                      // Cut short: not a certificate any more.
                      CertificateCase{"upn_client.der", false, ""}));

}  // namespace
}  // namespace xmlapi::testing
