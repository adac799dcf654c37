/*
 * Drives ProcessClientRequest end to end through ClientRequest and ClientReply. It checks how the
 * requests in a broker document are ordered, gated and answered, and how the session cookie finds,
 * creates or frees a row in the session table. Each test starts from a memory registry, memory
 * accounts, a fixed clock, an empty session table and a cleared fake desktop manager. Post wraps
 * request elements in a broker root, and Body checks and strips the fixed reply header and closing
 * tag. Tests that check log order or tracing read the log through a capture or a temporary log
 * file.
 */
#include "xmlapi/routing/dispatcher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/log.h"
#include "tellbus/tellbus.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

// A fixed clock value set before each test; the idle test moves the clock on from it with
// AdvanceClock.
constexpr int64_t kStartTime = 1'700'000'000;

std::string Wrap(const std::string& requests) {
  return "<?xml version=\"1.0\"?><broker version=\"15.0\">" + requests + "</broker>";
}

// The memory registry, writing a log line each time the dispatcher's settings are read, so that
// the log shows when that happens among the session table's own lines.
class SettingsReadLogged : public platform::RegistryStore {
 public:
  uint32_t CreateKey(std::string_view key) override { return inner_->CreateKey(key); }
  bool KeyExists(std::string_view key) override { return inner_->KeyExists(key); }
  uint32_t GetValue(std::string_view key, std::string_view name, platform::RegValue* out) override {
    // Only reads of traceBrokerXML are logged, and the ordering test expects one such line per
    // request.
    if (name == "traceBrokerXML") __SysMessage(kLogTrace, "test", "settings read");
    return inner_->GetValue(key, name, out);
  }
  uint32_t SetValue(std::string_view key, std::string_view name,
                    const platform::RegValue& value) override {
    return inner_->SetValue(key, name, value);
  }
  uint32_t DeleteValue(std::string_view key, std::string_view name) override {
    return inner_->DeleteValue(key, name);
  }
  uint32_t DeleteKey(std::string_view key) override { return inner_->DeleteKey(key); }
  uint32_t ListSubkeys(std::string_view key, std::vector<std::string>* names) override {
    return inner_->ListSubkeys(key, names);
  }
  uint32_t ListValues(std::string_view key, std::vector<platform::RegValue>* values) override {
    return inner_->ListValues(key, values);
  }
  uint32_t Apply(const std::vector<platform::RegChange>& changes) override {
    return inner_->Apply(changes);
  }

 private:
  // Every call is forwarded to this memory registry, so the wrapper acts like the default store
  // apart from the log line.
  std::shared_ptr<platform::RegistryStore> inner_ = platform::NewMemoryRegistry();
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The fake desktop manager is installed once for the whole suite and only cleared between tests.
  static void SetUpTestSuite() { testing::FakeDesktopManager::Install(); }
  static void TearDownTestSuite() { testing::FakeDesktopManager::Remove(); }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetPasswordHashCostForTesting(1);
    platform::SetAccounts(platform::NewMemoryAccounts());
    platform::SetClockForTest(kStartTime);
    SessionTableResetForTest();
    testing::FakeDesktopManager::Clear();
    // The file name includes the process id, and the file is removed so that it holds only this
    // test's lines.
    log_path_ = ::testing::TempDir() + "dispatcher_test_" + std::to_string(getpid()) + ".log";
    std::remove(log_path_.c_str());
  }
  void TearDown() override {
    // Restores stderr logging and the info level, which TraceTo may have changed.
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
    std::remove(log_path_.c_str());
    SessionTableResetForTest();
    platform::ResetClockForTest();
  }

  ClientReply Post(const std::string& requests, const CORE::corestring& cookie = "",
                   platform::TokenHandle token = nullptr) {
    ClientRequest request;
    request.text = Wrap(requests);
    request.session_cookie = cookie;
    // A fixed host, so a test can check that a new session records it.
    request.host = "desktop.example.test";
    request.token = std::move(token);
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return reply;
  }

  // A signed-in client session; returns its cookie.
  CORE::corestring SignedInCookie() {
    CORE::corestring cookie;
    // Allocates a row directly in the table and marks it signed in, without going through a
    // request.
    int id = SessionAllocate(&cookie);
    SessionSetAuthenticated(id, "windows-password");
    return cookie;
  }

  void TraceTo() {
    ASSERT_TRUE(CORE::SetLogFile(log_path_));
    CORE::SetLogLevel(kLogTrace);
  }
  std::string LogText() {
    // Switches logging back to stderr first, then reads the whole file.
    CORE::SetLogToStderr();
    std::ifstream in(log_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::string log_path_;
};

// Expects and strips the kResponseHeader prefix and the 9-character closing </broker>; for
// example, header + "<logout/>" + "</broker>" yields "<logout/>".
std::string Body(const ClientReply& reply) {
  std::string text = reply.text;
  std::string header = kResponseHeader;
  EXPECT_EQ(text.substr(0, header.size()), header);
  EXPECT_EQ(text.substr(text.size() - 9), "</broker>");
  return text.substr(header.size(), text.size() - header.size() - 9);
}

const char* kNotAuthenticated =
    "<result>error</result><error-code>NOT_AUTHENTICATED</error-code>"
    "<error-message>Not authenticated</error-message>";

// set-locale is answered first although it is written second, and the signed-in tunnel request
// then gets bypass-tunnel true.
TEST_F(DispatcherTest, SetLocaleIsAnsweredFirst) {
  ClientReply reply = Post("<get-tunnel-connection/><set-locale><locale>de</locale></set-locale>",
                           SignedInCookie());
  EXPECT_EQ(Body(reply),
            "<set-locale><result>ok</result></set-locale>"
            "<tunnel-connection><result>ok</result><bypass-tunnel>true</bypass-tunnel>"
            "</tunnel-connection>");
}

// The request before the unknown one is answered, the unknown one gets a bare error with no
// wrapping tag, and the tunnel request after it gets no answer.
TEST_F(DispatcherTest, UnknownRequestStopsTheDocument) {
  ClientReply reply = Post("<set-locale/><bogus/><get-tunnel-connection/>", SignedInCookie());
  EXPECT_EQ(Body(reply),
            "<set-locale><result>ok</result></set-locale>"
            "<result>error</result><error-code>UNRECOGNIZED_CONTENT</error-code>"
            "<error-message>Unrecognized content: bogus</error-message>");
}

TEST_F(DispatcherTest, GatesAreCheckedPerRequest) {
  struct Case {
    const char* what;
    bool signed_in;
    std::string requests;
    std::string body;
  };
  // The reply tag drops the request's get- or do- prefix, so do-logout is answered in a logout
  // tag. Request names match in any case, while the reply tag in the expected output is lower
  // case.
  const Case cases[] = {
      {"signed-out tunnel", false, "<get-tunnel-connection/>",
       std::string("<tunnel-connection>") + kNotAuthenticated + "</tunnel-connection>"},
      {"signed-out logout", false, "<do-logout/>",
       std::string("<logout>") + kNotAuthenticated + "</logout>"},
      {"signed-in cancel", true, "<do-cancel-authentication/>",
       "<cancel-authentication><result>error</result><error-code>ALREADY_AUTHENTICATED"
       "</error-code><error-message>Already authenticated</error-message>"
       "</cancel-authentication>"},
      {"request names ignore case", true, "<GET-Tunnel-Connection/>",
       "<tunnel-connection><result>ok</result><bypass-tunnel>true</bypass-tunnel>"
       "</tunnel-connection>"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh table, with its one row signed in or not as the case requires.
    SessionTableResetForTest();
    CORE::corestring cookie;
    int id = SessionAllocate(&cookie);
    if (c.signed_in) SessionSetAuthenticated(id, "windows-password");
    EXPECT_EQ(Body(Post(c.requests, cookie)), c.body) << c.what;
  }
}

TEST_F(DispatcherTest, CookieBindsSessions) {
  // No cookie: no session, no new cookie.
  ClientReply none = Post("<get-tunnel-connection/>");
  EXPECT_TRUE(none.new_session_cookie.empty());
  EXPECT_EQ(Body(none),
            std::string("<tunnel-connection>") + kNotAuthenticated + "</tunnel-connection>");

  // An unknown cookie: a new session with a new cookie.
  ClientReply fresh = Post("<set-locale/>", "unknown-cookie");
  ASSERT_FALSE(fresh.new_session_cookie.empty());
  int id = SessionGetID(fresh.new_session_cookie);
  ASSERT_GE(id, 0);
  // The new row records the request's host.
  EXPECT_EQ(SessionGetHost(id), "desktop.example.test");

  // The known cookie: the same session, no new cookie.
  ClientReply again = Post("<set-locale/>", fresh.new_session_cookie);
  EXPECT_TRUE(again.new_session_cookie.empty());
  EXPECT_EQ(SessionGetID(fresh.new_session_cookie), id);
}

// The cookie is looked up before anything else, also when there is none; a session is allocated
// only after the settings are read.
TEST_F(DispatcherTest, LooksTheCookieUpFirstThenReadsTheSettingsThenAllocates) {
  struct Case {
    const char* name;
    bool known_cookie;
    CORE::corestring cookie;
    std::vector<std::string> lines;  // in this order
    bool allocates;
  };
  const Case kCases[] = {
      {"no cookie", false, "", {"SessionGetID -1", "settings read"}, false},
      {"unknown cookie",
       false,
       "unknown-cookie",
       {"Session not found", "settings read", "Allocating session", "Allocated free sessionId=0"},
       true},
      {"known cookie",
       true,
       "",
       {"Found session match - sessionId=0", "Session with sessionId=0 found", "settings read"},
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionTableResetForTest();
    // Installed for each case, so its line is the only settings read in the capture.
    platform::SetRegistry(std::make_shared<SettingsReadLogged>());
    CORE::corestring cookie = c.cookie;
    if (c.known_cookie) SessionAllocate(&cookie);
    testing::LogCapture log;
    ClientReply reply = Post("<set-locale/>", cookie);
    for (size_t i = 1; i < c.lines.size(); ++i) {
      EXPECT_TRUE(log.InOrder(c.lines[i - 1], c.lines[i]))
          << c.lines[i - 1] << " before " << c.lines[i] << "\n"
          << log.Text();
    }
    EXPECT_EQ(log.Contains("Allocating session"), c.allocates);
    // Settings are read once per request, whatever the cookie.
    EXPECT_EQ(log.Count("settings read"), 1u);
    EXPECT_EQ(reply.new_session_cookie.empty(), !c.allocates);
  }
}

TEST_F(DispatcherTest, LogoutFreesTheSessionAndClosesTheConnection) {
  CORE::corestring cookie = SignedInCookie();
  ClientReply logout = Post("<do-logout/>", cookie);
  EXPECT_EQ(Body(logout), "<logout><result>ok</result></logout>");
  EXPECT_TRUE(logout.close_connection);

  // The freed row is still found by its cookie, now signed out, and no new cookie is made.
  ClientReply after = Post("<get-tunnel-connection/>", cookie);
  // Only the logout reply closes the connection.
  EXPECT_FALSE(after.close_connection);
  EXPECT_TRUE(after.new_session_cookie.empty());
  EXPECT_EQ(Body(after),
            std::string("<tunnel-connection>") + kNotAuthenticated + "</tunnel-connection>");
}

TEST_F(DispatcherTest, CancelFreesASignedOutSession) {
  CORE::corestring cookie;
  int id = SessionAllocate(&cookie);
  EXPECT_EQ(Body(Post("<do-cancel-authentication/>", cookie)),
            "<cancel-authentication><result>ok</result></cancel-authentication>");
  // Cancel frees a signed-out row, whereas the gate test shows a signed-in row is refused.
  EXPECT_EQ(SessionGetState(id), SessionState::kFree);
}

TEST_F(DispatcherTest, MalformedDocumentGetsAnEmptyAnswer) {
  ClientRequest request;
  request.text = "<broker><unclosed></broker>";
  request.session_cookie = "some-cookie";
  ClientReply reply;
  ProcessClientRequest(request, &reply);
  // A document the reader refuses is answered with only the header and the closing tag.
  EXPECT_EQ(reply.text, std::string(kResponseHeader) + "</broker>");
}

TEST_F(DispatcherTest, FullTableStillAnswersWithoutASession) {
  CORE::corestring cookie;
  // Allocates until SessionAllocate returns a negative id, so no row is left free.
  while (SessionAllocate(&cookie) >= 0) {
  }
  ClientReply reply = Post("<get-tunnel-connection/>", "another-unknown-cookie");
  EXPECT_TRUE(reply.new_session_cookie.empty()) << "a cookie that names no session";
  // Without a row, the request is answered as signed out.
  EXPECT_EQ(Body(reply),
            std::string("<tunnel-connection>") + kNotAuthenticated + "</tunnel-connection>");
}

// Made-up cookies from one address take no more than that address's share of the table; a
// client elsewhere still gets a session.
TEST_F(DispatcherTest, UnknownCookiesFromOneAddressTakeOnlyItsShare) {
  auto post_from = [this](const char* address) {
    ClientRequest request;
    request.text = Wrap("<set-locale/>");
    request.session_cookie = "made-up";
    request.client_address = address;
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return reply;
  };
  int given = 0;
  // Each of the 100 posts carries the same unknown cookie and so asks for a new row; only 64 are
  // granted.
  for (int i = 0; i < 100; ++i) given += !post_from("203.0.113.9").new_session_cookie.empty();
  EXPECT_EQ(given, 64);
  // A different address still gets a row, so the limit applies per address, not to the table as a
  // whole.
  ClientReply other = post_from("203.0.113.10");
  ASSERT_FALSE(other.new_session_cookie.empty());
  EXPECT_GE(SessionGetID(other.new_session_cookie), 0);
}

TEST_F(DispatcherTest, TokenRecordsTheCallerAndMarksMembers) {
  platform::Accounts& accounts = platform::AccountsService();
  platform::NewAccount alice;
  alice.name = "alice";
  alice.password = "pw";
  std::string sid;
  ASSERT_EQ(accounts.AddAccount(alice, &sid), 0u);
  ASSERT_EQ(accounts.CreateLocalGroup(kDirectConnectionUsersGroup, "direct users"), 0u);
  // Puts the well-known authenticated-users group inside the direct-connection group, which is
  // what sets the smart-card authorization flag checked below.
  ASSERT_EQ(
      accounts.AddLocalGroupMember(kDirectConnectionUsersGroup, platform::kSidAuthenticatedUsers),
      0u);
  platform::TokenHandle token;
  ASSERT_EQ(accounts.TokenForAccount(sid, &token), 0u);

  ClientReply reply = Post("<set-locale/>", "new-client", token);
  int id = SessionGetID(reply.new_session_cookie);
  ASSERT_GE(id, 0);
  EXPECT_EQ(SessionGetSid(id), sid);
  EXPECT_EQ(SessionGetUserName(id), "alice");
  EXPECT_TRUE(SessionIsSmartCardUserAuthorized(id));
  SessionSetAuthenticated(id, "windows-password");  // groups are shown to signed-in rows only
  std::vector<CORE::corestring> groups = SessionGetTokenGroups(id);
  ASSERT_FALSE(groups.empty());
  // The account's own SID comes first in the group list.
  EXPECT_EQ(groups.front(), sid);
}

TEST_F(DispatcherTest, IdleSessionIsDroppedAndItsRemoteSessionsDisconnected) {
  CORE::corestring cookie = SignedInCookie();
  int id = SessionGetID(cookie);
  SessionSetSid(id, "S-1-5-21-1-2-3-1001");
  Post("<set-locale/>", cookie);  // records the request time
  const char* user = "S-1-5-21-1-2-3-1001";
  using testing::FakeDesktopManager;
  // Only 2 and 3 should be disconnected, since they are connected and tied to this cookie; 4 is
  // already disconnected and 5 belongs to another cookie.
  FakeDesktopManager::AddSession("2", user, "DESKTOP", "Connected", cookie);
  FakeDesktopManager::AddSession("3", user, "APPLICATION", "Connected", cookie);
  FakeDesktopManager::AddSession("4", user, "APPLICATION", "Disconnected", cookie);
  FakeDesktopManager::AddSession("5", user, "DESKTOP", "Connected", "another-client");
  // Idle for longer than clientSessionTimeout, well within the signed-in lifetime.
  ASSERT_TRUE(
      CORE::corestring("300").writeRegistry(std::string(kXmlApiKey) + "\\clientSessionTimeout"));
  // 301 seconds is past the 300-second timeout just written, so the next request finds the row
  // idle, drops it and answers as signed out.
  platform::AdvanceClock(301);
  ClientReply reply = Post("<get-tunnel-connection/>", cookie);
  EXPECT_EQ(Body(reply),
            std::string("<tunnel-connection>") + kNotAuthenticated + "</tunnel-connection>");
  EXPECT_EQ(testing::FakeDesktopManager::Disconnected(), (std::vector<std::string>{"2", "3"}));
}

TEST_F(DispatcherTest, TracedRequestShowsNoSecret) {
  // Tracing is enabled through the registry and the log is sent to a file, so the check covers the
  // real request path, including the Req Bag line.
  ASSERT_TRUE(CORE::corestring("true").writeRegistry(std::string(kXmlApiKey) + "\\traceBrokerXML"));
  TraceTo();
  auto param = [](const char* name, const char* value) {
    return std::string("<param><name>") + name + "</name><values><value>" + value +
           "</value></values></param>";
  };
  Post("<do-submit-authentication><screen><name>windows-password</name><params>" +
           param("username", "bob") + param("password", "hunter2") + param("smartCardPIN", "8642") +
           "</params></screen></do-submit-authentication>",
       SignedInCookie());
  std::string log = LogText();
  EXPECT_NE(log.find("REDACTED"), std::string::npos);
  EXPECT_NE(log.find("Req Bag:"), std::string::npos);
  // The username still appears, while the password and PIN values do not.
  EXPECT_NE(log.find("bob"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("8642"), std::string::npos);
}

TEST_F(DispatcherTest, ResponseVersionIsAlways14) {
  // Whatever version the request names, including an empty or non-numeric one, the reply starts
  // with the same kResponseHeader.
  for (const char* version : {"1.0", "15.0", "", "junk"}) {
    ClientRequest request;
    request.text = std::string("<broker version=\"") + version + "\"><set-locale/></broker>";
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    EXPECT_EQ(reply.text.rfind(kResponseHeader, 0), 0u) << version;
  }
}

}  // namespace
}  // namespace xmlapi
