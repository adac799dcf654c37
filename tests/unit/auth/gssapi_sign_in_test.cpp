/*
 * Tests signing in through the "gssapi" authentication screen. SubmitLeg posts one
 * transportSecurityContext leg, and the scripted worker answers from the fixture's legs_ table.
 * Each answer is compared as whole XML built by the helpers below. Tests then check session state,
 * identity, token groups, context ids, the order of worker messages, and that the channel-binding
 * value and SPN go only on the first leg of an exchange. Further cases cover failed-attempt
 * counting, which types are allowed, user-name splitting, cleanup after refusals, and a row freed
 * while the user is looked up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/auth/gssapi_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_security_context.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::FakeWinAuth;
using testing::kChannelBinding;
using testing::kGssapiSpn;
using testing::kUserSid;
using testing::LogCapture;
using testing::Params;

// The screen element that hands the worker's token back to the client for its next leg.
std::string Continuation(const std::string& token) {
  return "<authentication><screen><name>gssapi</name><params><param><name>data</name><values>"
         "<value>" +
         token + "</value></values></param></params></screen></authentication>";
}

std::string Partial(const std::string& continuation) {
  return "<submit-authentication><result>partial</result>" + continuation +
         "</submit-authentication>";
}

// The timeouts are fixed by the sign-in environment. extra is inserted before the closing tag, for
// example a final server token or the SSO-credentials flag.
std::string SignedIn(const std::string& extra = "") {
  return std::string("<submit-authentication><user-sid>") + kUserSid +
         "</user-sid><result>ok</result><idle-timeout>900</idle-timeout>"
         "<user-activity-interval>300</user-activity-interval>"
         "<max-broker-session-time>36000</max-broker-session-time>" +
         extra + "</submit-authentication>";
}

std::string Refusal(const std::string& user_message) {
  return "<submit-authentication><result>error</result>"
         "<error-code>AUTHENTICATION_FAILED</error-code>"
         "<error-message>Authentication failed</error-message>"
         "<user-message>" +
         user_message + "</user-message></submit-authentication>";
}

class GssapiSignInTest : public testing::GssapiTest {
 protected:
  // The request bags of every server-context leg sent since SetUp, in order.
  std::vector<CORE::PropertyBag> Legs() const {
    return FakeWinAuth::RequestsOf("GSSAPI_ProcessServerContext");
  }
};

TEST_F(GssapiSignInTest, TwoLegKerberosSignsTheUserInWithGroups) {
  // "k1" is partial, so the client gets "s1" back and the session stays allocated until "k2"
  // completes the context.
  EXPECT_EQ(SubmitLeg("c1", "k1"), Partial(Continuation("s1")));
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  EXPECT_EQ(SubmitLeg("c1", "k2"), SignedIn());

  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAuthenticated);
  EXPECT_EQ(SessionGetAuthMethod(session_id_), "gssapi");
  EXPECT_EQ(SessionGetSid(session_id_), kUserSid);
  EXPECT_EQ(SessionGetUserName(session_id_), "alice");
  EXPECT_EQ(SessionGetDomain(session_id_), "EXAMPLE");
  EXPECT_EQ(SessionGetPasswordEncrypted(session_id_), "");
  // The user's SID comes first, followed by the groups getUserInfo returned.
  EXPECT_EQ(SessionGetTokenGroups(session_id_),
            (std::vector<CORE::corestring>{kUserSid, testing::kDomainUsersSid, group_sid_}));
  EXPECT_EQ(SessionGetSecurityContextId(session_id_), "c1");
  // A successful sign-in keeps its context open as the session's context.
  EXPECT_TRUE(Closed().empty());

  const std::vector<CORE::PropertyBag> legs = Legs();
  ASSERT_EQ(legs.size(), 2u);
  // Only the first leg of the exchange carries the protocol, the channel-binding value and the
  // target principal. The second leg has neither of the last two.
  EXPECT_EQ(legs[0].get("SspiProtocol"), "kerberos");
  EXPECT_EQ(legs[0].get("cbt-string"), kChannelBinding);
  EXPECT_EQ(legs[0].get("TargetPrincipal"), kGssapiSpn);
  EXPECT_FALSE(legs[1].contains("cbt-string"));
  EXPECT_FALSE(legs[1].contains("TargetPrincipal"));
  // After the two legs, the context is converted to a user context, read, and then released.
  EXPECT_EQ(
      FakeWinAuth::MessageNames(),
      (std::vector<std::string>{"GSSAPI_ProcessServerContext", "GSSAPI_ProcessServerContext",
                                "GSSAPI_ConvertToUserContext", "getUserInfo", "releaseUserCtx"}));
}

// "k2-token" completes the context and also yields "s2". A version-2 client gets that token inside
// the success answer.
TEST_F(GssapiSignInTest, FinalTokenOfVersion2ClientComesBackInTheSuccessAnswer) {
  EXPECT_EQ(SubmitLeg("c1", "k2-token"), SignedIn(Continuation("s2")));
}

// A session reallocated without "gssapi-v2" or a channel-binding value. The final token comes back
// as a partial answer, and the client signs in on a further tokenless leg ("k2") on a new context.
// No leg carries channel binding.
TEST_F(GssapiSignInTest, Version1ClientGetsEveryTokenAndSignsInOnALegWithout) {
  SessionTableResetForTest();
  session_id_ = SessionAllocate(&cookie_);  // a client without "gssapi-v2"

  EXPECT_EQ(SubmitLeg("c1", "k2-token"), Partial(Continuation("s2")));
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  EXPECT_EQ(SubmitLeg("c2", "k2"), SignedIn());
  for (const CORE::PropertyBag& leg : Legs()) EXPECT_FALSE(leg.contains("cbt-string"));
  // An older client keeps its previous context beside the current one.
  EXPECT_EQ(SessionGetPreviousSecurityContextId(session_id_), "c1");
}

// One screen type, the NTLM setting to apply first (null leaves the default), and whether sign-in
// should succeed.
struct TypeCase {
  const char* name;
  const char* ntlm_setting;
  const char* type;
  bool allowed;
};

// Types match regardless of case. NTLM needs its setting on, and a type that is neither Kerberos
// nor NTLM is refused even with NTLM on.
const TypeCase kTypeCases[] = {
    {"KerberosByDefault", nullptr, "KERBEROS", true},
    {"NtlmOffByDefault", nullptr, "ntlm", false},
    {"NtlmAllowed", "TRUE", "NTLM", true},
    {"UnknownType", "TRUE", "basic", false},
};

class GssapiTypeTest : public testing::GssapiTest,
                       public ::testing::WithParamInterface<TypeCase> {};

TEST_P(GssapiTypeTest, OnlyTypesTheSettingsAllow) {
  const TypeCase& c = GetParam();
  if (c.ntlm_setting != nullptr) SetGssapiSetting("gssapi.ntlm", c.ntlm_setting);
  // "n1" completes in one leg, so an allowed type signs in straight away.
  const std::string answer = SubmitLeg("c1", "n1", c.type);
  if (c.allowed) {
    EXPECT_EQ(answer, SignedIn());
  } else {
    EXPECT_EQ(answer, Refusal("Unsupported authentication type"));
    EXPECT_TRUE(FakeWinAuth::Messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Types, GssapiTypeTest, ::testing::ValuesIn(kTypeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The leg counter is the exchange's own: a failed password before it does not make the first
// leg a second one, and a failed leg neither resets nor adds to the failed attempts.
TEST_F(GssapiSignInTest, FailedAttemptsAndLegsAreCountedApart) {
  // One wrong password sets the failure count to 1 before any GSSAPI leg.
  SubmitPassword("nobody", "wrong");
  ASSERT_EQ(SessionGetAuthFailCount(session_id_), 1);

  // A failed leg is refused but leaves the failure count at 1.
  EXPECT_EQ(SubmitLeg("c1", "bad"), Refusal("Server error while attempting login as current user"));
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 1);
  EXPECT_EQ(SubmitLeg("c2", "k1"), Partial(Continuation("s1")));
  ASSERT_EQ(Legs().size(), 2u);
  // Both legs carry the channel-binding value, so each one is treated as the first leg of its
  // exchange.
  EXPECT_EQ(Legs()[0].get("cbt-string"), kChannelBinding);
  EXPECT_EQ(Legs()[1].get("cbt-string"), kChannelBinding) << "a failed leg restarts the count";

  SubmitPassword("nobody", "wrong");
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 2);
  // Two failed passwords do not yet free the session.
  EXPECT_NE(SessionGetState(session_id_), SessionState::kFree);
}

// Two rounds of a wrong password followed by a failed leg. The failed legs neither reset nor add
// to the count, so the third wrong password reaches the limit and frees the row.
TEST_F(GssapiSignInTest, ThirdFailedPasswordStillEndsTheSessionDespiteGssapiFailures) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    SubmitPassword("nobody", "wrong");
    SubmitLeg("c1", "bad");
  }
  EXPECT_EQ(SubmitPassword("nobody", "wrong"), Refusal("Maximum login attempts exceeded"));
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kFree);
}

// After a successful sign-in and a lock, the next leg carries the channel-binding value again, so
// success reset the leg count.
TEST_F(GssapiSignInTest, SuccessRestartsTheLegCount) {
  ASSERT_EQ(SubmitLeg("c1", "n1"), SignedIn());
  SessionSetSsoLocked(session_id_, true);  // re-authentication after a lock
  SubmitLeg("c2", "k1");
  EXPECT_EQ(Legs().back().get("cbt-string"), kChannelBinding);
}

// The user name the worker gives, and the user name and domain expected to be stored.
struct NameCase {
  const char* username;
  const char* user;
  const char* domain;
};

class GssapiUserNameTest : public testing::GssapiTest,
                           public ::testing::WithParamInterface<NameCase> {};

TEST_P(GssapiUserNameTest, StoresTheNamesTheContextGives) {
  legs_["n1"].username = GetParam().username;
  ASSERT_EQ(SubmitLeg("c1", "n1"), SignedIn());
  EXPECT_EQ(SessionGetUserName(session_id_), GetParam().user);
  EXPECT_EQ(SessionGetDomain(session_id_), GetParam().domain);
}

// A name with one backslash splits into domain and user, and one with a single '@' splits into
// user and realm. A bare name gets an empty domain. Two of either separator leave the whole name
// and an empty domain.
INSTANTIATE_TEST_SUITE_P(Names, GssapiUserNameTest,
                         ::testing::Values(NameCase{"EXAMPLE\\alice", "alice", "EXAMPLE"},
                                           NameCase{"alice@example.test", "alice", "example.test"},
                                           NameCase{"alice", "alice", ""},
                                           NameCase{"A\\B\\alice", "A\\B\\alice", ""},
                                           NameCase{"a@b@c", "a@b@c", ""}));

// Without the authorized group, the user is refused and the session stays allocated. The context
// is closed and its id cleared, so freeing the session later does not close "c1" again.
TEST_F(GssapiSignInTest, UserOutsideTheGroupIsRefusedAndTheContextClosed) {
  groups_ = {testing::kDomainUsersSid};
  EXPECT_EQ(SubmitLeg("c1", "n1"), Refusal("You are not entitled to use the system."));
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  EXPECT_EQ(Closed(), std::vector<std::string>{"c1"});
  EXPECT_EQ(SessionGetSecurityContextId(session_id_), "") << "closed once, not again later";
  SessionFree(session_id_);
  EXPECT_EQ(Closed(), std::vector<std::string>{"c1"});
}

// The user context "U1" from GSSAPI_ConvertToUserContext is released exactly once, even when
// reading its data fails.
TEST_F(GssapiSignInTest, UserContextIsReleasedWhenItsDataCannotBeRead) {
  user_info_fails_ = true;
  LogCapture log;
  EXPECT_EQ(SubmitLeg("c1", "n1"), Refusal("You are not entitled to use the system."));
  EXPECT_TRUE(log.Contains("Unable to retrieve user context data"));
  const std::vector<CORE::PropertyBag> released = FakeWinAuth::RequestsOf("releaseUserCtx");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].get("UserCtx"), "U1");
}

// A bad screen submission, the refusal text, the contexts expected to be closed, and whether the
// invalid-parameters warning is logged.
struct FailureCase {
  const char* name;
  Params params;
  const char* user_message;
  std::vector<std::string> closed;
  bool warned;  // "Invalid parameters given in transportSecurityContext request."
};

// An unscripted token fails in the worker. A missing token or context id logs the warning. With no
// context id there is nothing to close. Any action other than transportSecurityContext is a server
// error.
const FailureCase kFailureCases[] = {
    {"WorkerRefusesTheLeg",
     {{"type", "kerberos"},
      {"action", "transportSecurityContext"},
      {"clientContextId", "c1"},
      {"data", "bad"}},
     "Server error while attempting login as current user",
     {"c1"},
     false},
    {"NoToken",
     {{"type", "kerberos"}, {"action", "transportSecurityContext"}, {"clientContextId", "c1"}},
     "Unable to login as current user",
     {"c1"},
     true},
    {"NoContextId",
     {{"type", "kerberos"}, {"action", "transportSecurityContext"}, {"data", "k1"}},
     "Unable to login as current user",
     {},
     true},
    {"OtherAction",
     {{"type", "kerberos"}, {"action", "transportCredentials"}, {"clientContextId", "c1"}},
     "Server error while attempting login as current user",
     {"c1"},
     false},
};

class GssapiFailureTest : public testing::GssapiTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GssapiFailureTest, RefusesClosesAndForgetsTheExchange) {
  const FailureCase& c = GetParam();
  // The SSO-credentials type is set beforehand so the test can show that a refusal clears it.
  SessionSetSsoCredentialsType(session_id_, "wsAuth_LogonSmartcard");
  LogCapture log;
  EXPECT_EQ(Submit("gssapi", c.params), Refusal(c.user_message));
  EXPECT_EQ(Closed(), c.closed);
  EXPECT_EQ(log.Contains("Invalid parameters given in transportSecurityContext request."),
            c.warned);
  EXPECT_EQ(SessionGetSsoCredentialsType(session_id_), "");
  // These refusals count as no failed attempt and leave the session allocated.
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 0);
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
}

INSTANTIATE_TEST_SUITE_P(Failures, GssapiFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The SSO-credentials type arrives on the first leg, with both suppress switches on. The success
// answer then asks the client to provide SSO credentials, and the stored type is cleared.
TEST_F(GssapiSignInTest, SsoCredentialsTypeDecidesWhatTheClientIsAskedFor) {
  SetGssapiSetting("gssapi.MaySuppressSsoCreds", "TRUE");
  SetGssapiSetting("gssapi.SuppressSsoCreds", "TRUE");
  ASSERT_EQ(Submit("gssapi", {{"type", "kerberos"},
                              {"action", "transportSecurityContext"},
                              {"clientContextId", "c1"},
                              {"data", "k1"},
                              {"sso-credentials-type", "wsAuth_LogonSmartcard"}}),
            Partial(Continuation("s1")));
  EXPECT_EQ(SubmitLeg("c1", "k2"),
            SignedIn("<gssapi-provide-sso-credentials>true</gssapi-provide-sso-credentials>"));
  EXPECT_EQ(SessionGetSsoCredentialsType(session_id_), "");
}

}  // namespace
}  // namespace xmlapi

namespace xmlapi {
namespace {

// The client's row is freed and handed to another client while the user's groups are asked
// for: nothing of the GSSAPI user may land in that client's row, and the first client is told
// its session is gone.
TEST_F(GssapiSignInTest, RowTakenWhileTheUserIsLookedUpGetsNothingOfTheUser) {
  CORE::corestring other_cookie;
  int other_row = kNoSession;
  // This responder replaces the scripted getUserInfo. It frees the client's row and allocates it
  // to a new cookie before answering with the usual SID and groups.
  FakeWinAuth::SetResponder("getUserInfo", [&](const CORE::PropertyBag&, CORE::PropertyBag& reply) {
    SessionFree(session_id_);
    other_row = SessionAllocate(&other_cookie);
    reply.add("userSID", testing::kUserSid);
    CORE::PropertyBag groups;
    for (const std::string& sid : groups_) groups.add("groupSid", sid);
    reply.addBag("groups", groups);
    return true;
  });

  const std::string answer = SubmitLeg("c1", "n1");

  // The first client is answered that its session is gone.
  EXPECT_NE(answer.find("No session allocated"), std::string::npos) << answer;
  // The freed row is reused at the same index, now reached through the other client's cookie.
  ASSERT_EQ(other_row, session_id_) << "the freed row is the one handed out next";
  EXPECT_EQ(SessionGetID(other_cookie), session_id_);
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  EXPECT_EQ(SessionGetUserName(session_id_), "");
  EXPECT_EQ(SessionGetDomain(session_id_), "");
  EXPECT_EQ(SessionGetSid(session_id_), "");
  // Groups show once a row is signed in: whoever signs in on it next must not inherit the user's.
  SessionSetAuthenticated(session_id_, "windows-password");
  EXPECT_TRUE(SessionGetTokenGroups(session_id_).empty());
}

}  // namespace
}  // namespace xmlapi
