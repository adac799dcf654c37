/*
 * Drives the submit-authentication handler through the sign-in test environment and compares each
 * XML answer with the exact text built by RetryScreen, Refusal and SignedIn. Each test adds
 * accounts and submits a screen, either on the fixture's session or on a fresh one allocated by
 * cookie. It then reads the session table to check state, stored credential, user and failure
 * count. Screens covered are password, password change, unknown, smart card and cloud. Log
 * captures check that user text cannot forge a record and that passwords and PINs never appear,
 * however the client spells them.
 */
#include "xmlapi/auth/submit_authentication.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/machine_facts.h"
#include "tellbus/log.h"
#include "tests/unit/auth/sign_in_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_collaborators.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_lists.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::AgentReply;
using testing::FakeDesktopManager;

// The password screen offered again after a failed attempt.
std::string RetryScreen(const std::string& error, const std::string& user,
                        const std::string& extra_params = "") {
  // Left empty when there is no error, so the screen then starts with the username param.
  std::string error_param;
  if (!error.empty()) {
    error_param = "<param><name>error</name><values><value>" + error + "</value></values></param>";
  }
  // The username is echoed back, the domain is always EXAMPLE, and any extra params follow the
  // domain.
  return "<submit-authentication><result>partial</result><authentication><screen>"
         "<name>windows-password</name><params>" +
         error_param + "<param><name>username</name><values><value>" + user +
         "</value></values></param>"
         "<param><name>domain</name><values><value>EXAMPLE</value></values></param>" +
         extra_params + "</params></screen></authentication></submit-authentication>";
}

// Only the user message varies; the error code and message are fixed for every refusal these tests
// expect.
std::string Refusal(const std::string& user_message) {
  return "<submit-authentication><result>error</result>"
         "<error-code>AUTHENTICATION_FAILED</error-code>"
         "<error-message>Authentication failed</error-message>"
         "<user-message>" +
         user_message + "</user-message></submit-authentication>";
}

// The defaults are the timers expected with no settings at all, as the first row of
// TimersFollowTheSettings shows.
std::string SignedIn(const std::string& sid, int idle = 900, int interval = 300,
                     int session = 36000) {
  return "<submit-authentication><user-sid>" + sid +
         "</user-sid><result>ok</result>"
         "<idle-timeout>" +
         std::to_string(idle) + "</idle-timeout><user-activity-interval>" +
         std::to_string(interval) + "</user-activity-interval><max-broker-session-time>" +
         std::to_string(session) + "</max-broker-session-time></submit-authentication>";
}

// The error text a wrong password puts on the retry screen: the formatted logon-failure error.
const std::string kBadPassword = CORE::corestring::formatError(platform::kErrorLogonFailure);

// SignInTest supplies AddUser, the Submit helpers and the session_id_ and cookie_ of the session
// each test submits on.
class SubmitAuthenticationTest : public testing::SignInTest {};

TEST_F(SubmitAuthenticationTest, PasswordSignInSignsTheSessionIn) {
  std::string sid = AddUser("alice", "Correct-Horse-1");

  EXPECT_EQ(SubmitPassword("alice", "Correct-Horse-1"), SignedIn(sid));

  // A sign-in moves the session to authenticated and records the method, SID, name and groups; the
  // first group is the user's own SID.
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAuthenticated);
  EXPECT_EQ(SessionGetAuthMethod(session_id_), "windows-password");
  EXPECT_EQ(SessionGetSid(session_id_), sid);
  EXPECT_EQ(SessionGetUserName(session_id_), "alice");
  EXPECT_EQ(SessionGetTokenGroups(session_id_).front(), sid);
  // The stored password must differ from the typed one yet unprotect back to it.
  CORE::corestring stored = SessionGetPasswordEncrypted(session_id_);
  EXPECT_NE(stored, "Correct-Horse-1");
  EXPECT_EQ(unprotectCredential(stored), "Correct-Horse-1");
}

// The screen name arrives capitalised, but the recorded method is the lower-case name.
TEST_F(SubmitAuthenticationTest, ScreenNameIsMatchedWithoutRegardToCase) {
  std::string sid = AddUser("alice", "pw-1");
  EXPECT_EQ(Submit("Windows-Password", {{"username", "alice"}, {"password", "pw-1"}}),
            SignedIn(sid));
  EXPECT_EQ(SessionGetAuthMethod(session_id_), "windows-password");
}

TEST_F(SubmitAuthenticationTest, TimersFollowTheSettings) {
  // The expected interval is a third of the earlier of the idle timeout and the credential cache
  // timeout, in seconds. For example, cache 10 minutes is 600 s, and 600 / 3 = 200; cache 20
  // minutes is 1200 s, and 1200 / 3 = 400, so the idle limit gives 900 / 3 = 300 instead.
  struct Case {
    const char* user_idle_timeout;         // seconds; nullptr: unset
    const char* credential_cache_timeout;  // minutes; nullptr: unset
    const char* session_timeout;           // minutes; nullptr: unset
    int idle, interval, session;
  };
  // The fifth row gives 100 / 3 = 33 and 30 minutes = 1800 s; the last row gives -1, so no idle
  // limit and an interval of 0.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 900, 300, 36000},
      {"900", "10", nullptr, 900, 200, 36000},  // the cached credentials lapse first
      {"900", "20", nullptr, 900, 300, 36000},  // the idle limit comes first
      {"900", "0", nullptr, 900, 300, 36000},   // 0 sets no limit
      {"100", nullptr, "30", 100, 33, 1800},    // a third, truncated
      {"-1", nullptr, nullptr, -1, 0, 36000},   // no idle limit
  };
  std::string sid = AddUser("alice", "pw-1");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.idle) + "/" + std::to_string(c.interval));
    // A fresh registry per case, so a setting from the previous row does not carry over.
    platform::SetRegistry(platform::NewMemoryRegistry());
    if (c.user_idle_timeout) SetSetting("userIdleTimeout", c.user_idle_timeout);
    if (c.credential_cache_timeout) {
      SetSetting("clientCredentialCacheTimeout", c.credential_cache_timeout);
    }
    if (c.session_timeout) SetSetting("sessionTimeout", c.session_timeout);
    CORE::corestring cookie;
    // A new session per case, since the one signed in by the previous row would answer
    // ALREADY_AUTHENTICATED.
    SessionAllocate(&cookie);
    EXPECT_EQ(
        SubmitWithCookie(cookie, "windows-password", {{"username", "alice"}, {"password", "pw-1"}}),
        SignedIn(sid, c.idle, c.interval, c.session));
  }
}

TEST_F(SubmitAuthenticationTest, PrincipalNameLogsOnWithoutTheDomain) {
  platform::NewAccount options;
  options.upn = "alice@example.test";
  // The account gets a principal name besides its plain name.
  std::string sid = AddUser("alice", "pw-1", true, options);
  testing::LogCapture log;

  // The domain passed is one that does not exist; sign-in still succeeds with the principal name.
  EXPECT_EQ(SubmitPassword("alice@example.test", "pw-1", "NO-SUCH-DOMAIN"), SignedIn(sid));
  // The log shows the domain handed on as NULL, so a name with an @ is authenticated without the
  // given domain.
  EXPECT_TRUE(log.Contains("Authenticating user \"alice@example.test\", \"NULL\""));
}

TEST_F(SubmitAuthenticationTest, ThirdFailedAttemptFreesTheSession) {
  AddUser("alice", "pw-1");

  // The first two failures offer the password screen again and leave the session allocated.
  EXPECT_EQ(SubmitPassword("alice", "wrong-1", "EXAMPLE"), RetryScreen(kBadPassword, "alice"));
  EXPECT_EQ(SubmitPassword("alice", "wrong-2", "EXAMPLE"), RetryScreen(kBadPassword, "alice"));
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 2);
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);

  // The third failure ends in a refusal instead of a retry screen, and the session is freed.
  EXPECT_EQ(SubmitPassword("alice", "wrong-3", "EXAMPLE"),
            Refusal("Maximum login attempts exceeded"));
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kFree);
}

// A freed row keeps its cookie, so the client still reaches it; signing in on it must not answer
// "ok" for a session that stays free and refuses every later request.
TEST_F(SubmitAuthenticationTest, FreedSessionCannotBeSignedIn) {
  std::string sid = AddUser("alice", "pw-1");
  // Three wrong passwords free the session, as in the test above.
  for (int attempt = 0; attempt < 3; ++attempt) SubmitPassword("alice", "wrong");
  ASSERT_EQ(SessionGetState(session_id_), SessionState::kFree);

  // The correct password on a free session is refused as if no session existed, and no password is
  // stored.
  EXPECT_EQ(SubmitPassword("alice", "pw-1"), Refusal("No session allocated"));
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kFree);
  EXPECT_EQ(SessionGetPasswordEncrypted(session_id_), "");

  SessionFree(session_id_);  // the same holds after a cancel, a logout or idleness
  EXPECT_EQ(SubmitPassword("alice", "pw-1"), Refusal("No session allocated"));
}

// An empty cookie finds no session, so even a valid password is refused.
TEST_F(SubmitAuthenticationTest, RequestWithoutSessionIsRefused) {
  AddUser("alice", "pw-1");
  EXPECT_EQ(SubmitWithCookie("", "windows-password", {{"username", "alice"}, {"password", "pw-1"}}),
            Refusal("No session allocated"));
}

// An unknown screen name has no username to echo, so the retry screen carries an empty one and the
// failure is counted.
TEST_F(SubmitAuthenticationTest, UnknownScreenCountsAsFailedAttempt) {
  EXPECT_EQ(Submit("fingerprint", {{"username", "alice"}}),
            RetryScreen("Unknown user name or bad password", ""));
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 1);
}

TEST_F(SubmitAuthenticationTest, RetryScreenOffersTheCredentialCacheTimeout) {
  // When this setting is present it is offered back on the password retry screen as an extra
  // param.
  SetSetting("clientCredentialCacheTimeout", "15");
  EXPECT_EQ(SubmitPassword("nobody", "pw"),
            RetryScreen(CORE::corestring::formatError(platform::kErrorLogonFailure), "nobody",
                        "<param><name>clientCredentialCacheTimeout</name><values><value>15"
                        "</value></values></param>"));
}

TEST_F(SubmitAuthenticationTest, PasswordThatMustChangeOffersTheExpiredScreen) {
  struct Case {
    const char* name;
    bool must_change;
    bool expired;
  };
  // SetUp runs again for each case, giving a fresh environment and session; both flags lead to the
  // same expired screen.
  for (const Case& c : {Case{"must change", true, false}, Case{"expired", false, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform::NewAccount options;
    options.must_change_password = c.must_change;
    options.password_expired = c.expired;
    AddUser("bob", "old-pw", true, options);

    // The expired screen shows the username read-only and has no domain param.
    EXPECT_EQ(SubmitPassword("bob", "old-pw", kComputerName),
              "<submit-authentication><result>partial</result><authentication><screen>"
              "<name>windows-password-expired</name><params><param><name>username</name>"
              "<readonly/><values><value>bob</value></values></param></params></screen>"
              "</authentication></submit-authentication>");
    // Offering the change screen is not a failed attempt; the name and domain are kept for the
    // change that follows, and the session stays allocated.
    EXPECT_EQ(SessionGetAuthFailCount(session_id_), 0);
    EXPECT_EQ(SessionGetUserName(session_id_), "bob");
    EXPECT_EQ(SessionGetDomain(session_id_), kComputerName);
    EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  }
}

TEST_F(SubmitAuthenticationTest, RequiredSmartCardRefusesPasswords) {
  // From here on, a smart card is required for sign-in.
  RequireCertificates(2);
  AddUser("alice", "pw-1");
  const std::string refusal = Refusal("Smart Card authentication is required.");

  // The password screen and the change screen are both refused with the same message, and neither
  // counts as a failed attempt.
  EXPECT_EQ(SubmitPassword("alice", "pw-1"), refusal);
  EXPECT_EQ(Submit("windows-password-expired",
                   {{"oldPassword", "pw-1"}, {"newPassword1", "pw-2"}, {"newPassword2", "pw-2"}}),
            refusal);
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 0);
  // A failed attempt of another screen is refused with its reason instead of a password screen.
  EXPECT_EQ(Submit("fingerprint", {}), Refusal("Unknown user name or bad password"));
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 1);
}

TEST_F(SubmitAuthenticationTest, UserOutsideTheGroupIsNotEntitled) {
  // The account is created outside the entitled group.
  AddUser("mallory", "pw-1", /*member=*/false);

  // Not being entitled is refused without counting a failure or storing the password, and the
  // session stays allocated.
  EXPECT_EQ(SubmitPassword("mallory", "pw-1"), Refusal("You are not entitled to use the system."));
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 0);
  EXPECT_EQ(SessionGetPasswordEncrypted(session_id_), "");
}

TEST_F(SubmitAuthenticationTest, SessionLimit) {
  struct Case {
    const char* name;
    CORE::PropertyBag reply;
    bool own_session;
    bool shadow_offer;
    bool admitted;
  };
  // A successful reply that names a domain but carries no session counts; it is treated like a
  // full system and refused.
  CORE::PropertyBag no_counts;
  no_counts.add("ERROR-CODE", "AGENT_ERR_OK");
  CORE::PropertyBag domain;
  domain.add("NAME", "EXAMPLE");
  no_counts.addBag("DOMAIN", domain);
  const Case cases[] = {
      {"room left", AgentReply(2, 1), false, false, true},
      {"full", AgentReply(1, 1), false, false, false},
      {"reply without counts", no_counts, false, false, false},
      {"full, user has a session", AgentReply(1, 1), true, false, true},
      {"full, user is offered a shadow session", AgentReply(1, 1), false, true, true},
  };
  // SetUp runs again for each case, so sessions and desktop-manager replies from earlier cases are
  // gone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SetSetting("clientCredentialCacheTimeout", "15");  // not offered on this screen
    std::string sid = AddUser("alice", "pw-1");
    FakeDesktopManager::SetListSessionsReply(c.reply);
    if (c.own_session) {
      // The desktop manager lists the user's SID in lower case, so finding the user's own session
      // must ignore case.
      std::string listed_sid = sid;
      for (char& ch : listed_sid) ch = static_cast<char>(tolower(ch));
      FakeDesktopManager::AddSession("3", listed_sid, "DESKTOP", "Active", "other");
    }
    if (c.shadow_offer) {
      // A second, authenticated broker session names this user as a collaborator, which admits the
      // user even when the system is full.
      int owner = SessionAllocate(nullptr);
      SessionSetAuthenticated(owner, "windows-password");
      SessionSetCollaborators(owner, "DESKTOP", {CORE::corestring(sid)}, "7", "Owner");
    }

    std::string answer = SubmitPassword("alice", "pw-1");

    if (c.admitted) {
      EXPECT_EQ(answer, SignedIn(sid, 900, 300, 36000));
    } else {
      // A refusal for the limit offers the password screen again, without the cache timeout param,
      // keeps the session allocated and stores no password.
      EXPECT_EQ(answer, RetryScreen("Maximum sessions exceeded.", "alice"));
      EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
      EXPECT_EQ(SessionGetPasswordEncrypted(session_id_), "");
    }
  }
}

TEST_F(SubmitAuthenticationTest, SignInAgainAfterLockKeepsTheSessionTimes) {
  std::string sid = AddUser("alice", "pw-1");
  ASSERT_EQ(SubmitPassword("alice", "pw-1"), SignedIn(sid));
  // Locking and clearing the stored password lets the test see both undone by the second sign-in.
  SessionSetSsoLocked(session_id_, true);
  SessionSetPasswordEncrypted(session_id_, "");
  platform::AdvanceClock(100);

  EXPECT_EQ(SubmitPassword("alice", "pw-1"), SignedIn(sid));
  EXPECT_FALSE(SessionIsSsoLocked(session_id_));
  // The remaining time counts from the first sign-in, so after 100 s it is 36000 - 100, not a
  // fresh 36000.
  EXPECT_EQ(SessionGetTimeRemaining(session_id_), 36000 - 100);
  EXPECT_EQ(unprotectCredential(SessionGetPasswordEncrypted(session_id_)), "pw-1");
}

TEST_F(SubmitAuthenticationTest, SignedInSessionIsAlreadyAuthenticated) {
  std::string sid = AddUser("alice", "pw-1");
  ASSERT_EQ(SubmitPassword("alice", "pw-1"), SignedIn(sid));
  // A second sign-in on an authenticated session is answered with an ALREADY_AUTHENTICATED error
  // instead of SignedIn.
  EXPECT_NE(SubmitPassword("alice", "pw-1").find("ALREADY_AUTHENTICATED"), std::string::npos);
}

TEST_F(SubmitAuthenticationTest, TaggedPasswordThatCannotBeDecipheredFailsTheLogon) {
  AddUser("alice", "pw-1");
  testing::LogCapture log;

  // Sign-in requests carry no key material, which this scheme needs.
  EXPECT_EQ(SubmitPassword("alice", "{#-ASKS:1}c2VjcmV0"), RetryScreen(kBadPassword, "alice"));
  // The failed decryption is logged, and the attempt ends as a bad password.
  EXPECT_TRUE(log.Contains("SecurityManager::DecryptEx FAILED: "));
}

TEST_F(SubmitAuthenticationTest, PasswordThatOnlyLooksTaggedIsUsedAsTyped) {
  // The braces here do not form a recognised tag, so the text is used as the password as typed.
  std::string sid = AddUser("alice", "{not}-a-tag");
  EXPECT_EQ(SubmitPassword("alice", "{not}-a-tag"), SignedIn(sid));
}

TEST_F(SubmitAuthenticationTest, CloudSignInFailsWhileNotEnabled) {
  // The cloud screen fails like any unknown screen while the feature is off: it offers the retry
  // screen and counts one failure.
  EXPECT_EQ(Submit("entramivo", {{"password", "cloud-reply"}}),
            RetryScreen("Unknown user name or bad password", ""));
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 1);
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
}

// With cloud sign-in enabled the reply still cannot be turned into a logon here; it must end as a
// failed attempt, never as a sign-in.
TEST_F(SubmitAuthenticationTest, CloudSignInFailsCleanlyWhenEnabled) {
  // The device id and the setting are two of the things the enablement check reads; the probe is
  // forced to succeed.
  ASSERT_TRUE(CORE::corestring("{0A1B2C3D-0000-4000-8000-000000000001}")
                  .writeRegistry(std::string(platform::kMachineFactsKey) + "\\CloudDeviceId"));
  SetSetting("RdsAadAuthEnabled", "true");
  SetDeviceNonceProbeForTest([] { return true; });
  IsEntraAuthEnabled(0, true);
  // Only once every condition holds does the test go on, so the failures below happen with the
  // feature on.
  ASSERT_TRUE(IsEntraAuthEnabled(kCloudAllConditions, false));

  // Both a non-empty and an empty reply fail, each counting once, so the final count is 2.
  for (const char* reply : {"cloud-reply", ""}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(Submit("entramivo", {{"password", reply}}),
              RetryScreen("Unknown user name or bad password", ""));
    EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  }
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 2);
}

// A user name is client text: whatever line breaks or controls it holds, every line of the log
// that starts at column 0 is a record of the system's own.
TEST_F(SubmitAuthenticationTest, UserNameCannotForgeALogRecord) {
  SetSetting("traceBrokerXML", "true");
  const std::string forged =
      "2026-01-01T00:00:00.000Z INFO pelu_xmlapi [1] Authentication successful - user SID "
      "S-1-5-21-1-2-3-500";
  // XML character references for LF, CR, CR LF, NEL, LINE SEPARATOR and TAB, each placed before
  // the forged record inside the user name.
  const char* const breaks[] = {"&#10;", "&#13;", "&#13;&#10;", "&#x85;", "&#x2028;", "&#9;"};
  // A record line: timestamp, upper-case level, component, bracketed number, then the text.
  const std::regex record(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [A-Z]+ \S+ \[\d+\] .*)");
  for (int level : {kLogInfo, kLogTrace}) {
    for (const char* line_break : breaks) {
      testing::LogCapture log;
      CORE::SetLogLevel(level);
      CORE::corestring cookie;
      SessionAllocate(&cookie);
      SubmitWithCookie(
          cookie, "windows-password",
          {{"username", "bob" + std::string(line_break) + forged}, {"password", "pw"}});

      const std::string text = log.Text();
      // Proves the name reached the log at all, so the line check below is not passing on an empty
      // log.
      ASSERT_TRUE(log.Contains("Authenticating user \"bob")) << line_break;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        // Empty lines are skipped, and so are lines starting with a tab, which this check treats
        // as continuations of the record above.
        if (line.empty() || line[0] == '\t') continue;
        // Every other line must look like a record and must not begin with the forged one.
        EXPECT_TRUE(std::regex_match(line, record) && line.rfind(forged, 0) != 0)
            << line_break << " level " << level << ": " << line;
      }
    }
  }
}

// Passwords are secrets at every log level, also with the broker XML traced.
TEST_F(SubmitAuthenticationTest, NoPasswordReachesTheLog) {
  SetSetting("traceBrokerXML", "true");
  platform::NewAccount options;
  options.must_change_password = true;
  AddUser("bob", "Old-Secret-Pw1", true, options);
  AddUser("alice", "Alice-Secret-Pw1");
  testing::LogCapture log;

  SubmitPassword("alice", "Wrong-Secret-Pw1");
  SubmitPassword("bob", "Old-Secret-Pw1");
  Submit("windows-password-expired", {{"oldPassword", "Old-Secret-Pw1"},
                                      {"newPassword1", "New-Secret-Pw1"},
                                      {"newPassword2", "New-Secret-Pw1"}});
  CORE::corestring cookie;
  SessionAllocate(&cookie);
  SubmitWithCookie(cookie, "windows-password",
                   {{"username", "alice"}, {"password", "Alice-Secret-Pw1"}});

  // These two lines prove the traced params were logged and the last sign-in succeeded, so the
  // absence checks mean something.
  ASSERT_TRUE(log.Contains("do-submit-authentication params:"));
  ASSERT_TRUE(log.Contains("Authentication successful"));
  for (const char* secret :
       {"Wrong-Secret-Pw1", "Old-Secret-Pw1", "New-Secret-Pw1", "Alice-Secret-Pw1"}) {
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }
}

// value_open lets a case put attributes on the value element.
std::string ParamXml(const std::string& name, const std::string& value,
                     const std::string& value_open = "<value>") {
  return "<param><name>" + name + "</name><values>" + value_open + value +
         "</value></values></param>";
}

// Each way of writing a password that the sign-in reads as the password (names without regard to
// case, after the reader's decoding; values whatever they hold): the user signs in, and with the
// broker XML traced at trace level the password is nowhere in the log.
TEST_F(SubmitAuthenticationTest, PasswordWrittenAnyWaySignsInAndStaysOutOfTheLog) {
  SetSetting("traceBrokerXML", "true");
  struct Case {
    const char* what;
    std::string password;  // as the account has it
    std::string param;     // as the client writes it
  };
  // The quote and CDATA cases search only for the text after the special character, which would
  // show if any part past it were logged.
  const Case cases[] = {
      {"capital", "Pw-Capital-1", ParamXml("Password", "Pw-Capital-1")},
      {"upper case", "Pw-Upper-1", ParamXml("PASSWORD", "Pw-Upper-1")},
      {"character reference", "Pw-Reference-1", ParamXml("pass&#119;ord", "Pw-Reference-1")},
      {"attribute on the value", "Pw-Attribute-1",
       ParamXml("password", "Pw-Attribute-1", "<value a=\"1\">")},
      {"double quote", "Pw\"Quote-Tail-1", ParamXml("password", "Pw\"Quote-Tail-1")},
      {"escaped double quote", "Pw\"Quote-Tail-2", ParamXml("password", "Pw&quot;Quote-Tail-2")},
      {"CDATA", "Pw<Cdata-Tail-1", ParamXml("Password", "<![CDATA[Pw<Cdata-Tail-1]]>")},
  };
  testing::LogCapture log;
  int user = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own account and session, so no case depends on another's sign-in.
    std::string name = "user" + std::to_string(++user);
    std::string sid = AddUser(name, c.password);
    CORE::corestring cookie;
    ASSERT_NE(SessionAllocate(&cookie), kNoSession);
    EXPECT_EQ(
        SubmitScreenXml(cookie, "<screen><name>windows-password</name><params>" +
                                    ParamXml("username", name) + c.param + "</params></screen>"),
        SignedIn(sid));
  }
  // Both traces must be present for the absence checks to cover them.
  ASSERT_TRUE(log.Contains("do-submit-authentication params:"));
  ASSERT_TRUE(log.Contains("Req Bag:"));
  for (const char* secret : {"Pw-Capital-1", "Pw-Upper-1", "Pw-Reference-1", "Pw-Attribute-1",
                             "Quote-Tail-1", "Quote-Tail-2", "Cdata-Tail-1"}) {
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }
}

TEST_F(SubmitAuthenticationTest, PasswordChangeWrittenAnyWayStaysOutOfTheLog) {
  SetSetting("traceBrokerXML", "true");
  platform::NewAccount options;
  options.must_change_password = true;
  // The account must change its password, so the first submission yields the expired screen on
  // cookie_.
  std::string sid = AddUser("carol", "Old-Odd-Pw1", true, options);
  testing::LogCapture log;
  ASSERT_NE(SubmitPassword("carol", "Old-Odd-Pw1").find("windows-password-expired"),
            std::string::npos);

  // The names are spelled in mixed case and with a character reference, and the two new passwords
  // match only after the quote reference is decoded, so the change succeeds and signs in.
  EXPECT_EQ(SubmitScreenXml(cookie_, "<screen><name>windows-password-expired</name><params>" +
                                         ParamXml("OLDPASSWORD", "Old-Odd-Pw1") +
                                         ParamXml("NewPassword1", "New\"Odd-Tail-1") +
                                         ParamXml("newpass&#119;ord2", "New&quot;Odd-Tail-1") +
                                         "</params></screen>"),
            SignedIn(sid));
  // Proves the change ran before checking that neither old nor new password was logged.
  ASSERT_TRUE(log.Contains("Reset user password OK"));
  for (const char* secret : {"Old-Odd-Pw1", "Odd-Tail-1"}) {
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }
}

// PINs are secrets too, in every spelling, whichever screen carries them.
TEST_F(SubmitAuthenticationTest, SmartCardPinWrittenAnyWayStaysOutOfTheLog) {
  SetSetting("traceBrokerXML", "true");
  testing::LogCapture log;
  // Camel, upper and lower case, a character reference in the name, a quote, an attribute on the
  // value, and the bare PIN name are tried, each on a new session.
  for (const std::string& param :
       {ParamXml("smartCardPIN", "Pin-Camel-1"), ParamXml("SMARTCARDPIN", "Pin-Upper-1"),
        ParamXml("smartcardpin", "Pin-Lower-1"), ParamXml("smartCard&#80;IN", "Pin-Reference-1"),
        ParamXml("smartCardPIN", "12\"Pin-Quote-1"),
        ParamXml("smartCardPIN", "Pin-Attribute-1", "<value a=\"1\">"),
        ParamXml("PIN", "Pin-Gssapi-1")}) {
    CORE::corestring cookie;
    ASSERT_NE(SessionAllocate(&cookie), kNoSession);
    SubmitScreenXml(cookie, "<screen><name>cert-auth</name><params>" + param +
                                ParamXml("x509Cert", "MIIB") + "</params></screen>");
  }
  // The certificate param was logged, so the screen's params were traced.
  ASSERT_TRUE(log.Contains("x509Cert"));
  for (const char* secret : {"Pin-Camel-1", "Pin-Upper-1", "Pin-Lower-1", "Pin-Reference-1",
                             "Pin-Quote-1", "Pin-Attribute-1", "Pin-Gssapi-1"}) {
    EXPECT_FALSE(log.Contains(secret)) << secret;
  }
}

}  // namespace
}  // namespace xmlapi
