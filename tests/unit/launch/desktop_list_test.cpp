/*
 * Tests how the desktop list for a signed-in user is built: the `desktops` XML element with its
 * single desktop, session state, merged preferences, reset permission, protocols and timestamp.
 * Each test stages an agent reply (a ListSessions bag built with `AgentReply`), registry values or
 * machine facts, then either runs the `get-desktops` handler end to end or calls
 * `BuildDesktopList` directly through the `Desktops` helper. Checks extract one element with
 * `Element` and compare it exactly, so element order and XML escaping are part of what is
 * verified. Table-driven cases share one fixture and use `SCOPED_TRACE` to name the failing row.
 */
#include "xmlapi/launch/desktop_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/launch_test_env.h"
#include "xmlapi/launch/entitlement.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi::testing {
namespace {

// Fixture that signs a user in before every test, so `user_` holds a live session for the builder
// and handler calls.
class DesktopListTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    user_ = SignIn();
  }

  // The `desktops` element for the signed-in user, with its result element.
  std::string Desktops(const AgentReply& reply, bool shadow_offered = false,
                       const CORE::PropertyBag& params = CORE::PropertyBag()) {
    CORE::corestring response;
    // The `true` argument asks for the `<result>` element; because `response` starts empty, the
    // returned string is exactly the `desktops` element.
    BuildDesktopList(params, response, user_, true, reply.bag(), shadow_offered);
    return response;
  }
  std::string Preferences(bool shadow_offered = false) {
    // Builds from an empty agent reply, so only the preferences and `shadow_offered` affect the
    // extracted element.
    return Element(Desktops(AgentReply(), shadow_offered), "user-preferences");
  }

  // Stays `kNoSession` only until `SetUp` replaces it with the session returned by `SignIn`.
  int user_ = kNoSession;
};

TEST_F(DesktopListTest, GetDesktopsListsTheDesktopWithEveryChildInOrder) {
  // The `&` in the computer name checks that `<name>` is escaped, here as `AGENT&amp;01`.
  SetMachineFact("ComputerName", "AGENT&01");
  // The agent offers three protocols, but the request names none. The expected reply lists only
  // RDP and reports `protocol-match` true.
  FakeDesktopManager::SetListSessionsReply(
      AgentReply()
          .Protocols({"BRISQ", "RDP", "PCOIP"})
          .Session({{"SESSIONID", "2"}, {"STATE", "Connected"}, {"USERSID", kUser}})
          .bag());

  EXPECT_EQ(RunHandler(GetDesktops, "<get-desktops/>", user_),
            "<desktops><result>ok</result><desktop>"
            "<id>CN=desktop1,OU=Applications,DC=vdi,DC=dakmere,DC=int</id>"
            "<name>AGENT&amp;01</name><type>sticky</type>"
            "<state>connected</state><session-id>2</session-id>"
            "<user-preferences><preference name=\"useForThinClient\">true</preference>"
            "<preference name=\"alwaysConnect\">true</preference></user-preferences>"
            "<reset-allowed>false</reset-allowed>"
            "<reset-allowed-on-session>false</reset-allowed-on-session>"
            "<offline-enabled>false</offline-enabled>"
            "<in-maintenance-mode>false</in-maintenance-mode>"
            "<protocols><protocol><name>RDP</name></protocol></protocols>"
            "<protocol-match>true</protocol-match>"
            "<current-time-in-seconds>1700000000</current-time-in-seconds>"
            "</desktop></desktops>");

  // The handler must make exactly one ListSessions call, with a bag that holds only `ALL`.
  const std::vector<CORE::PropertyBag> sent = FakeDesktopManager::ListSessionsRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 1u);
  EXPECT_TRUE(sent[0].contains("ALL"));
  // The default passed to `getBool` is `true`, so this check passes only if `ALL` is present and
  // explicitly false.
  EXPECT_FALSE(sent[0].getBool("ALL", true));
}

TEST_F(DesktopListTest, GetDesktopsTakesTheClientProtocolsFromTheRequest) {
  FakeDesktopManager::SetListSessionsReply(AgentReply().Protocols({"RDP", "PCOIP"}).bag());
  const std::string reply =
      RunHandler(GetDesktops,
                 "<get-desktops><supported-protocols><protocol><name>PCOIP</name></protocol>"
                 "</supported-protocols></get-desktops>",
                 user_);
  // The client's list from the request replaces the default one: PCOIP is listed and RDP, though
  // offered by the agent, is not.
  EXPECT_EQ(Element(reply, "protocols"),
            "<protocols><protocol><name>PCOIP</name></protocol></protocols>");
}

// One row of the session-matching table: the sessions the agent reports, in order, and the `state`
// and `session-id` elements expected for the user.
struct ExistingSessionCase {
  const char* what;
  std::vector<Fields> sessions;
  const char* expected;  // the state and session-id elements
};

// The rows show the matching rules. The first qualifying session wins. A named broker user
// overrides `USERSID` as the owner. A session with no type or with type `desktop` counts, in any
// letter case, but an application session does not. Only Connected or Disconnected states qualify,
// again in any case. When nothing matches, both elements are empty.
const ExistingSessionCase kExistingSessionCases[] = {
    {"the first of a disconnected and a later connected session",
     {{{"SESSIONID", "7"}, {"STATE", "Disconnected"}, {"USERSID", kUser}},
      {{"SESSIONID", "3"}, {"STATE", "Connected"}, {"USERSID", kUser}}},
     "<state>disconnected</state><session-id>7</session-id>"},
    {"the owner is the broker user when one is named",
     {{{"SESSIONID", "4"},
       {"STATE", "Connected"},
       {"USERSID", kUser},
       {"BROKERUSERSID", kOtherUser}},
      {{"SESSIONID", "5"},
       {"STATE", "Connected"},
       {"USERSID", kOtherUser},
       {"BROKERUSERSID", kUser}}},
     "<state>connected</state><session-id>5</session-id>"},
    {"a session of another user only",
     {{{"SESSIONID", "4"}, {"STATE", "Connected"}, {"USERSID", kOtherUser}}},
     "<state/><session-id/>"},
    {"SIDs compare exactly",
     {{{"SESSIONID", "4"}, {"STATE", "Connected"}, {"USERSID", "s-1-5-21-100-200-300-1001"}}},
     "<state/><session-id/>"},
    {"a session without SESSIONTYPE is a desktop session",
     {{{"SESSIONID", "6"}, {"STATE", "Disconnected"}, {"USERSID", kUser}}},
     "<state>disconnected</state><session-id>6</session-id>"},
    {"an application session is not the desktop's",
     {{{"SESSIONID", "6"},
       {"STATE", "Connected"},
       {"USERSID", kUser},
       {"SESSIONTYPE", "APPLICATION"}},
      {{"SESSIONID", "8"}, {"STATE", "Connected"}, {"USERSID", kUser}, {"SESSIONTYPE", "desktop"}}},
     "<state>connected</state><session-id>8</session-id>"},
    {"sessions in other states are passed over",
     {{{"SESSIONID", "1"}, {"STATE", "Listening"}, {"USERSID", kUser}},
      {{"SESSIONID", "9"}, {"STATE", "CONNECTED"}, {"USERSID", kUser}}},
     "<state>connected</state><session-id>9</session-id>"},
    {"the session number is shown as received, escaped",
     {{{"SESSIONID", "<12>"}, {"STATE", "Connected"}, {"USERSID", kUser}}},
     "<state>connected</state><session-id>&lt;12&gt;</session-id>"},
    {"no session at all", {}, "<state/><session-id/>"},
};

TEST_F(DesktopListTest, ExistingSession) {
  for (const ExistingSessionCase& c : kExistingSessionCases) {
    SCOPED_TRACE(c.what);
    AgentReply reply;
    // Sessions are added in table order, since the first qualifying one is chosen.
    for (const Fields& session : c.sessions) reply.Session(session);
    const std::string desktops = Desktops(reply);
    EXPECT_EQ(Element(desktops, "state") + Element(desktops, "session-id"), c.expected);
  }
}

// A user with an empty SID must not match a session that has no `USERSID`. An empty owner is not
// treated as equal to an empty SID.
TEST_F(DesktopListTest, ASessionWithAnEmptyOwnerIsNotTheUsersWhenTheUserHasNoSid) {
  const int no_sid = SignIn("");
  CORE::corestring response;
  BuildDesktopList(CORE::PropertyBag(), response, no_sid, true,
                   AgentReply().Session({{"SESSIONID", "1"}, {"STATE", "Connected"}}).bag(), false);
  EXPECT_EQ(Element(response, "state"), "<state/>");
}

// The desktop appears only when the error code reads `AGENT_ERR_OK`, in any letter case. A failure
// code or a missing code yields an empty `desktops` element, without even the `result` element.
TEST_F(DesktopListTest, TheDesktopIsListedOnlyForAValidSessionList) {
  const struct {
    const char* error_code;  // "": absent
    bool listed;
  } cases[] = {
      {"AGENT_ERR_OK", true}, {"agent_err_ok", true}, {"AGENT_ERR_FAILURE", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_code);
    const std::string desktops = Desktops(AgentReply(c.error_code));
    if (c.listed) {
      EXPECT_EQ(desktops.rfind("<desktops><result>ok</result><desktop><id>", 0), 0u) << desktops;
    } else {
      EXPECT_EQ(desktops, "<desktops></desktops>");
    }
  }
}

// Without the result flag, the builder appends to whatever `response` already holds and writes no
// `<result>` element.
TEST_F(DesktopListTest, WithoutResultFlagTheDesktopStandsAlone) {
  CORE::corestring response = "<launch-items>";
  BuildDesktopList(CORE::PropertyBag(), response, user_, false, AgentReply().bag(), false);
  EXPECT_EQ(response.rfind("<launch-items><desktops><desktop><id>", 0), 0u) << response;
}

// One preference-merge row: policy values, the user's stored values, administrator defaults and
// the shadow flag, with the expected `preference` elements in order.
struct PreferenceCase {
  const char* what;
  Fields policy;
  Fields user;
  Fields defaults;
  bool shadow_offered;
  const char* expected;  // the preference elements
};

// Expected order: the user's stored entries come first, with policy values replacing theirs in
// place. Next come policy values the user never stored, then `useForThinClient`, then defaults and
// computed values for names still missing. For example, in the defaults row the user's
// `alwaysConnect` and `autoConnect` win over the defaults, and `windowMode` is taken from the
// defaults after `useForThinClient`.
const PreferenceCase kPreferenceCases[] = {
    {"nothing stored: thin-client use and reconnecting at once",
     {},
     {},
     {},
     false,
     "<preference name=\"useForThinClient\">true</preference>"
     "<preference name=\"alwaysConnect\">true</preference>"},
    {"policy replaces what the user stored, in place",
     {{"alwaysConnect", "false"}},
     {{"alwaysConnect", "true"}, {"screensize", "1024x768"}},
     {},
     false,
     "<preference name=\"alwaysConnect\">false</preference>"
     "<preference name=\"screensize\">1024x768</preference>"
     "<preference name=\"useForThinClient\">true</preference>"},
    {"thin-client use cannot be turned off by the user",
     {},
     {{"useForThinClient", "false"}},
     {},
     false,
     "<preference name=\"useForThinClient\">true</preference>"
     "<preference name=\"alwaysConnect\">true</preference>"},
    {"administrator defaults fill only what the user left out",
     {},
     {{"alwaysConnect", "false"}, {"autoConnect", "true"}},
     {{"autoConnect", "false"}, {"alwaysConnect", "true"}, {"windowMode", "full"}},
     false,
     "<preference name=\"alwaysConnect\">false</preference>"
     "<preference name=\"autoConnect\">true</preference>"
     "<preference name=\"useForThinClient\">true</preference>"
     "<preference name=\"windowMode\">full</preference>"},
    {"an administrator default beats the computed one",
     {},
     {},
     {{"alwaysConnect", "false"}},
     false,
     "<preference name=\"useForThinClient\">true</preference>"
     "<preference name=\"alwaysConnect\">false</preference>"},
    {"every policy value, each only when set",
     {{"autoConnect", "true"}, {"screensize", "full"}, {"alwaysConnect", ""}},
     {},
     {},
     false,
     "<preference name=\"autoConnect\">true</preference>"
     "<preference name=\"screensize\">full</preference>"
     "<preference name=\"useForThinClient\">true</preference>"
     "<preference name=\"alwaysConnect\">true</preference>"},
    {"collaboration sessions to join turn the computed reconnect off",
     {},
     {},
     {},
     true,
     "<preference name=\"useForThinClient\">true</preference>"
     "<preference name=\"alwaysConnect\">false</preference>"},
    {"names and values are escaped",
     {},
     {{"a\"b", "x<y&z"}},
     {},
     false,
     "<preference name=\"a&quot;b\">x&lt;y&amp;z</preference>"
     "<preference name=\"useForThinClient\">true</preference>"
     "<preference name=\"alwaysConnect\">true</preference>"},
};

TEST_F(DesktopListTest, PreferencesMerge) {
  for (const PreferenceCase& c : kPreferenceCases) {
    SCOPED_TRACE(c.what);
    // A fresh registry per row keeps policies and stored preferences from leaking into later rows.
    platform::SetRegistry(platform::NewMemoryRegistry());
    for (const auto& [name, value] : c.policy) SetPolicy(name, value);
    StorePreferences(kUser, c.user);
    // Preferences stored under `Default` act as the administrator defaults in the expectations
    // above.
    StorePreferences("Default", c.defaults);
    EXPECT_EQ(Preferences(c.shadow_offered),
              std::string("<user-preferences>") + c.expected + "</user-preferences>");
  }
}

// Preferences stored under another user's SID must not reach this user's list.
TEST_F(DesktopListTest, PreferencesOfAnotherUserAreNotShown) {
  StorePreferences(kOtherUser, {{"screensize", "full"}});
  EXPECT_EQ(Preferences().find("screensize"), std::string::npos);
}

// An absent or empty `resetEnabled` policy shows as `false`. Any other value is copied, escaped,
// into both reset elements.
TEST_F(DesktopListTest, ResetPermission) {
  const struct {
    const char* setting;  // nullptr: absent
    const char* shown;
  } cases[] = {{nullptr, "false"}, {"", "false"}, {"true", "true"}, {"a<b", "a&lt;b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "absent");
    platform::SetRegistry(platform::NewMemoryRegistry());
    if (c.setting != nullptr) SetPolicy("resetEnabled", c.setting);
    const std::string desktops = Desktops(AgentReply());
    EXPECT_EQ(Element(desktops, "reset-allowed"),
              std::string("<reset-allowed>") + c.shown + "</reset-allowed>");
    EXPECT_EQ(Element(desktops, "reset-allowed-on-session"),
              std::string("<reset-allowed-on-session>") + c.shown + "</reset-allowed-on-session>");
  }
}

// A registry that moves the clock forward whenever a value of a given name is read: the
// desktop list takes a while to build.
class SlowRegistry : public platform::RegistryStore {
 public:
  SlowRegistry(std::string slow_value, int64_t seconds)
      : slow_value_(std::move(slow_value)), seconds_(seconds) {}

  uint32_t GetValue(std::string_view key, std::string_view name, platform::RegValue* out) override {
    // The clock moves before the read, so anything timed after this lookup sees the later time.
    if (name == slow_value_) platform::AdvanceClock(seconds_);
    return inner_->GetValue(key, name, out);
  }
  uint32_t CreateKey(std::string_view key) override { return inner_->CreateKey(key); }
  bool KeyExists(std::string_view key) override { return inner_->KeyExists(key); }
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
  // Each instance owns its own empty in-memory store, so values written through it start from
  // nothing.
  std::shared_ptr<platform::RegistryStore> inner_ = platform::NewMemoryRegistry();
  std::string slow_value_;
  int64_t seconds_;
};

TEST_F(DesktopListTest, TheClockShownIsTheOneAtTheStart) {
  // `resetEnabled` is read while the list is built (see `ResetPermission`), so the clock advances
  // by 30 seconds partway through the build.
  platform::SetRegistry(std::make_shared<SlowRegistry>("resetEnabled", 30));
  // The reported time must be the value from before that registry read. A timestamp taken after
  // the read would be 30 seconds later.
  EXPECT_EQ(Element(Desktops(AgentReply()), "current-time-in-seconds"),
            "<current-time-in-seconds>1700000000</current-time-in-seconds>");
  // Confirms the slow read really happened, so the time check above cannot pass trivially.
  EXPECT_GE(platform::Now(), kStartTime + 30) << "the registry read did move the clock";
}

TEST_F(DesktopListTest, LogLines) {
  // The session belongs to the user only through `BROKERUSERSID`, so the log line below must name
  // the broker SID, not `USERSID`.
  const AgentReply found = AgentReply().Session({{"SESSIONID", "7"},
                                                 {"STATE", "Disconnected"},
                                                 {"USERSID", kOtherUser},
                                                 {"BROKERUSERSID", kUser}});
  {
    LogCapture log;
    FakeDesktopManager::SetListSessionsReply(found.bag());
    RunHandler(GetDesktops, "<get-desktops/>", user_);
    EXPECT_TRUE(LoggedAt(log.Text(), "INFO", "Processing get-desktops"));
    // The trace dumps the reply bag, beginning with its error code.
    EXPECT_TRUE(LoggedAt(log.Text(), "TRACE", "ListSessions response bag: ERROR-CODE = "));
    EXPECT_TRUE(LoggedAt(
        log.Text(), "TRACE",
        std::string("Found existing Disconnected session for user ") + kUser + ", sessionId=7"));
  }
  LogCapture log;
  // An empty agent reply holds no sessions, so the builder must log the no-session line at DEBUG.
  Desktops(AgentReply());
  EXPECT_TRUE(LoggedAt(log.Text(), "DEBUG", "No existing desktop session for user"));
}

// The machine has the Remote Desktop Session Host role.
class SessionHostDesktopListTest : public DesktopListTest {
 protected:
  // The role answer is cached, so it is reset after the machine fact is written; otherwise a value
  // from an earlier test could be used.
  void SetUp() override {
    DesktopListTest::SetUp();
    SetMachineFact("RemoteDesktopSessionHost", "true");
    ResetRemoteDesktopSessionHostForTest();
  }
  void TearDown() override {
    // Resetting again keeps this fixture's cached "session host" answer from reaching later tests.
    ResetRemoteDesktopSessionHostForTest();
    DesktopListTest::TearDown();
  }

  static void JoinDomain() {
    ProcessSettings settings;
    settings.domain_joined = true;
    SetSettings(settings);
  }
  // Writes the desktop's allow-list entry: `ShowInTSWA` marks it as offered, and the descriptor
  // decides who may see it.
  static void PublishDesktop(const std::string& security_descriptor) {
    const std::string key =
        "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
        "RemoteDesktops\\TSRemoteDesktop";
    Write(key, "ShowInTSWA", "1");
    Write(key, "SecurityDescriptor", security_descriptor);
  }
};

// On a session host the computed `alwaysConnect` is false, as it is when shadow sessions are
// offered.
TEST_F(SessionHostDesktopListTest, TheComputedReconnectIsOff) {
  EXPECT_EQ(Preferences(),
            "<user-preferences><preference name=\"useForThinClient\">true</preference>"
            "<preference name=\"alwaysConnect\">false</preference></user-preferences>");
}

// Once domain-joined, the desktop is listed only after it is published and the session's token
// groups include an allowed SID. Republishing it for another user hides it again.
TEST_F(SessionHostDesktopListTest, TheDesktopIsListedOnlyToEntitledUsers) {
  JoinDomain();
  EXPECT_EQ(Desktops(AgentReply()), "<desktops></desktops>") << "the desktop is not published";

  // Entitlement is decided on the SIDs the client session holds for its user.
  PublishDesktop(std::string("D:(A;;GA;;;") + kUser + ")");
  EXPECT_EQ(Desktops(AgentReply()), "<desktops></desktops>") << "no groups held yet";
  // A token whose `user_sid` is `kUser` gives the session the SID the descriptor allows.
  auto token = std::make_shared<platform::Token>();
  token->user_sid = kUser;
  SessionSetTokenGroups(user_, token);
  EXPECT_EQ(Desktops(AgentReply()).rfind("<desktops><result>ok</result><desktop>", 0), 0u);

  PublishDesktop(std::string("D:(A;;GA;;;") + kOtherUser + ")");
  EXPECT_EQ(Desktops(AgentReply()), "<desktops></desktops>");
}

}  // namespace
}  // namespace xmlapi::testing
