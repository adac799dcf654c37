/*
 * Tests ProcessClientUnlockAllSessions against a fake desktop manager. SetUp lists five agent
 * sessions, of which only session 4 is a DESKTOP of the signed-in user with a GUID. It then signs
 * in and marks the launch as an RDP desktop. Each test runs the handler on
 * "<unlock-all-sessions/>" and checks three things: the XML answer, the UnlockSession bags the
 * fake recorded, and the captured log. Together they cover credential choice, redaction of the
 * traced bag, local refusals, an agent refusal, and the empty GUID sent when nothing matches.
 */
#include "xmlapi/control/unlock_all_sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/control/control_test_env.h"
#include "xmlapi/sessions/session_activity.h"

namespace xmlapi::testing {
namespace {

// GUID of the one listed session the handler should pick; tests also require it to stay visible in
// the traced, redacted bag.
constexpr const char* kGuid = "6F1A2B3C-0000-4000-8000-00000000A001";
constexpr const char* kPin = "246810";
// kFailed is the answer both for local refusals and for an error returned by the agent; its
// message elements stay empty in both.
constexpr const char* kOk = "<unlock-all-sessions><result>ok</result></unlock-all-sessions>";
constexpr const char* kFailed =
    "<unlock-all-sessions><result>error</result><error-code>UNLOCK_ALL_SESSIONS_ERROR</error-code>"
    "<error-message/><user-message/></unlock-all-sessions>";

// Names in bag order, so the comparisons below check the order of entries as well as which entries
// are present.
std::vector<std::string> NamesOf(const CORE::PropertyBag& bag) {
  std::vector<std::string> names;
  for (size_t i = 0; i < bag.size(); ++i) names.push_back(bag.getName(i));
  return names;
}

// The user launched a desktop over RDP; the agent lists, before the user's own desktop, sessions
// that must not be chosen: another user's, the user's application session, one without a GUID
// and one numbered -1.
class UnlockAllSessionsTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    CORE::PropertyBag no_guid = ListedSession("6", kUserSid);
    CORE::PropertyBag unnumbered = ListedSession("-1", kUserSid, "DESKTOP", "guid-unnumbered");
    // The matching session comes last, after each kind that must be skipped, so picking any
    // earlier entry shows up as a wrong SESSIONGUID.
    ListSessions({ListedSession("2", kOtherSid, "DESKTOP", "guid-other"),
                  ListedSession("3", kUserSid, "APPLICATION", "guid-application"), no_guid,
                  unnumbered, ListedSession("4", kUserSid, "DESKTOP", kGuid)});
    // An empty bag as the agent's answer is taken as success, which the tests see as kOk.
    FakeDesktopManager::SetAnswer("UnlockSession", CORE::PropertyBag());
    id_ = SignIn();
    // Launch type and protocol end up as SESSIONTYPE and PROTOCOL.NAME in the request, and the
    // type also decides which listed session matches.
    SessionSetLaunchType(id_, "DESKTOP");
    SessionSetLaunchProtocol(id_, "RDP");
  }

  std::vector<CORE::PropertyBag> Sent() const {
    return FakeDesktopManager::RequestsOf("UnlockSession");
  }

  // Stays kNoSession until SetUp signs in.
  int id_ = kNoSession;
};

TEST_F(UnlockAllSessionsTest, UnlocksWithTheCachedPassword) {
  EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id_), kOk);
  std::vector<CORE::PropertyBag> sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const CORE::PropertyBag& bag = sent[0];
  EXPECT_EQ(NamesOf(bag), (std::vector<std::string>{"SESSIONGUID", "USERDN", "BROKERUSERSID",
                                                    "PASSWORD", "SESSIONTYPE", "PROTOCOL"}));
  EXPECT_EQ(bag.get("SESSIONGUID"), kGuid);
  // USERDN is derived from the SID as a foreign security principal under the test domain.
  EXPECT_EQ(bag.get("USERDN"), std::string("CN=") + kUserSid +
                                   ",CN=ForeignSecurityPrincipals,DC=vdi,DC=dakmere,DC=int");
  EXPECT_EQ(bag.get("BROKERUSERSID"), kUserSid);
  EXPECT_EQ(bag.get("PASSWORD"), kPassword);
  EXPECT_EQ(bag.get("SESSIONTYPE"), "DESKTOP");
  EXPECT_EQ(bag.getBag("PROTOCOL").get("NAME"), "RDP");
}

TEST_F(UnlockAllSessionsTest, APinWinsOverThePassword) {
  // Once a PIN is stored, SMARTCARDPIN and SMARTCARDDOMAIN take the place of PASSWORD, and the PIN
  // is sent decrypted.
  SessionSetSmartCardPinEncrypted(id_, protectCredential(kPin));
  EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id_), kOk);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(NamesOf(Sent()[0]),
            (std::vector<std::string>{"SESSIONGUID", "USERDN", "BROKERUSERSID", "SMARTCARDPIN",
                                      "SMARTCARDDOMAIN", "SESSIONTYPE", "PROTOCOL"}));
  EXPECT_EQ(Sent()[0].get("SMARTCARDPIN"), kPin);
  EXPECT_EQ(Sent()[0].get("SMARTCARDDOMAIN"), "EXAMPLE");
}

TEST_F(UnlockAllSessionsTest, TheTracedBagNeverShowsTheCredential) {
  SetTraceBrokerXml(true);
  // The first pass, with "", leaves the cached password in use; the second stores the PIN, so both
  // kinds of credential go through the traced bag.
  for (const char* pin : {"", kPin}) {
    if (*pin != '\0') SessionSetSmartCardPinEncrypted(id_, protectCredential(pin));
    LogCapture log;
    EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id_), kOk);
    EXPECT_TRUE(log.Contains("ProcessClientUnlockAllSessions(): UnlockSession request bag:"));
    EXPECT_TRUE(log.Contains("REDACTED"));
    EXPECT_TRUE(log.Contains(kGuid));
    EXPECT_FALSE(log.Contains(kPassword));
    EXPECT_FALSE(log.Contains(kPin));
  }
}

struct RefusalCase {
  const char* label;
  const char* auth_method;
  bool password_cached;
  bool locked;
  const char* logged;
};

// Each case names the setup that leaves no usable credential and the reason phrase that ends the
// warning line.
const RefusalCase kRefusals[] = {
    {"cloud sign-in", "entramivo", true, false, "as a cloud sign-in leaves no password"},
    {"nothing cached", "windows-password", false, false, "as no credential is cached."},
    {"credentials locked", "windows-password", true, true, "as the credentials are locked."},
};

TEST_F(UnlockAllSessionsTest, NothingIsSentWithoutAUsableCredential) {
  for (const RefusalCase& c : kRefusals) {
    SCOPED_TRACE(c.label);
    // Reset so that Sent() shows only this case's requests and the fake still answers.
    FakeDesktopManager::Clear();
    FakeDesktopManager::SetAnswer("UnlockSession", CORE::PropertyBag());
    int id = SignIn(kUserSid, c.auth_method);
    // An empty encrypted password means no password is cached.
    if (!c.password_cached) SessionSetPasswordEncrypted(id, "");
    if (c.locked) SessionSetSsoLocked(id, true);
    LogCapture log;
    EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id), kFailed);
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(log.Contains("WARN pelu_xmlapi"));
    EXPECT_TRUE(log.Contains("ProcessClientUnlockAllSessions(): Unlock failed for sessionId=" +
                             std::to_string(id) + " " + c.logged))
        << log.Text();
  }
}

TEST_F(UnlockAllSessionsTest, ARefusalOfTheAgentIsLoggedAndAnswered) {
  CORE::PropertyBag refused;
  // The agent's error message appears in the warning followed by " (error).".
  refused.setError(7022, "No such session.");
  FakeDesktopManager::SetAnswer("UnlockSession", refused);
  LogCapture log;
  EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id_), kFailed);
  EXPECT_TRUE(log.Contains("ProcessClientUnlockAllSessions(): Unlock failed for sessionId=" +
                           std::to_string(id_) + " with error No such session. (error)."))
      << log.Text();
}

// With an APPLICATION launch and only a DESKTOP listed, nothing matches, yet a request still goes
// out with SESSIONGUID present but empty; the "absent" default would reveal a missing entry. An
// empty launch type is logged and still answered ok.
TEST_F(UnlockAllSessionsTest, NoMatchingSessionSendsAnEmptyGuid) {
  SessionSetLaunchType(id_, "APPLICATION");
  ListSessions({ListedSession("4", kUserSid, "DESKTOP", kGuid)});
  EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id_), kOk);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].get("SESSIONGUID", "absent"), "");

  SessionSetLaunchType(id_, "");
  LogCapture log;
  EXPECT_EQ(Run(ProcessClientUnlockAllSessions, "<unlock-all-sessions/>", id_), kOk);
  EXPECT_TRUE(log.Contains("GetSessionGUID: Session type was not provided."));
}

}  // namespace
}  // namespace xmlapi::testing
