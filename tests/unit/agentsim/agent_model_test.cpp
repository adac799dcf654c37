/*
 * Drives AgentModel through Answer and checks what each message does to the reply and to the
 * simulated machine. Every test parses a Scenario from JSON layered on DefaultMachine and builds a
 * model from it. It then sends a request bag as a named worker and message, and inspects the
 * reported result, the reply's members and bag error, and the machine read back through Snapshot.
 * Tables cover the session messages and start refusals. Single tests cover numbering, locking,
 * listing, shadowing, the application catalog, notify queues and WinAuth contexts, which advance
 * leg by leg and are dropped on a refused leg.
 */
#include "agent_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "default_machine.h"
#include "scenario_reader.h"
#include "tellbus/tellbus.h"

namespace agentsim {
namespace {

using CORE::PropertyBag;

// Requests are JSON arrays of name/value pairs, and a nested pair list becomes a sub-bag, as
// PROTOCOL in kAliceRdp shows. A parse failure fails the test with the parser's text but still
// returns the bag, so the test runs on.
PropertyBag Bag(std::string_view json) {
  PropertyBag bag;
  std::string error;
  EXPECT_TRUE(CORE::PropertyBagFromJson(json, &bag, &error)) << error;
  return bag;
}

// Every scenario is parsed over the same default machine, so "{}" is that machine unchanged. Tests
// below rely on it naming domain HOST1 and offering BRISQ, RDP and PCOIP in that order.
Scenario Machine(std::string_view json) {
  Scenario scenario;
  std::string error;
  EXPECT_TRUE(ParseScenario(json, DefaultMachine("HOST1", "host1.example.test"), &scenario, &error))
      << error;
  return scenario;
}

// A fresh reply for every message, as the framework gives.
PropertyBag Ask(AgentModel& model, const char* message, std::string_view request) {
  PropertyBag reply;
  // The handled flag is dropped; tests that need the result call Answer themselves.
  model.Answer(kDesktopManagerWorker, message, Bag(request), reply);
  return reply;
}

// The result the framework reports to the sender for this outcome.
int RespType(bool handled, const PropertyBag& reply) {
  // Not being handled wins over any bag error, and a handled reply counts as an error only when
  // its bag carries one. A start refused through its ERROR-CODE member therefore still reports as
  // handled. The tables write these results as 0 handled, 1 error and 2 not handled.
  if (!handled) return CORE::kRespNotHandled;
  return reply.hasError() ? CORE::kRespError : CORE::kRespHandled;
}

// "ID:TYPE:STATE:CONNECTIONID:PROTOCOL" per session, in model order.
std::string Sessions(const Scenario& scenario) {
  // Missing members read as empty text, except SESSIONTYPE, which defaults to DESKTOP. A session
  // holding only SESSIONID "2" prints as "2:DESKTOP:::", and a machine with no sessions gives the
  // empty string.
  std::string text;
  for (const Session& session : scenario.sessions) {
    const PropertyBag& f = session.fields;
    if (!text.empty()) text += " ";
    text += f.get("SESSIONID") + ":" + f.get("SESSIONTYPE", "DESKTOP") + ":" + f.get("STATE") +
            ":" + f.get("CONNECTIONID") + ":" + f.get("PROTOCOL");
  }
  return text;
}

// Alice's disconnected RDP desktop on a one-session machine.
constexpr char kAliceAway[] = R"({"maxSessions": 1, "sessions": [
  {"SESSIONID": "2", "STATE": "Disconnected", "USERSID": "S-1-5-21-9-9-9-1001",
   "SESSIONTYPE": "DESKTOP", "CONNECTIONID": "OLD", "PROTOCOL": "RDP", "SESSIONGUID": "G-2"}]})";
constexpr char kAliceConnected[] = R"({"maxSessions": 2, "sessions": [
  {"SESSIONID": "2", "STATE": "Connected", "USERSID": "S-1-5-21-9-9-9-1001",
   "CONNECTIONID": "OLD", "PROTOCOL": "RDP", "SESSIONGUID": "G-2"}]})";
// With no CONNECTIONID the session prints with an empty connection field. "locked" is a model-only
// member that makes logout refuse until an unlock.
constexpr char kAliceLocked[] = R"({"sessions": [
  {"SESSIONID": "2", "STATE": "Connected", "USERSID": "S-1-5-21-9-9-9-1001",
   "PROTOCOL": "RDP", "SESSIONGUID": "G-2", "locked": true}]})";

// Start request from the owner of session 2 in the scenarios above; USERNAME and DOMAINNAME end up
// on the new session.
constexpr char kAliceRdp[] = R"([["CONNECTIONID", "NEW"], ["BROKERUSERSID", "S-1-5-21-9-9-9-1001"],
  ["USERNAME", "alice"], ["PASSWORD", "x"], ["DOMAINNAME", "HOST1"],
  ["PROTOCOL", [["NAME", "RDP"]]], ["SENDERRORCODE", true]])";
constexpr char kAlicePcoip[] = R"([["CONNECTIONID", "NEW"],
  ["BROKERUSERSID", "S-1-5-21-9-9-9-1001"], ["PROTOCOL", [["NAME", "PCOIP"]]]])";
// An APPLICATION start for the same user, which opens session 3 beside the connected desktop
// instead of taking it over.
constexpr char kAliceRdpApp[] = R"([["CONNECTIONID", "NEW"],
  ["BROKERUSERSID", "S-1-5-21-9-9-9-1001"], ["PROTOCOL", [["NAME", "RDP"]]],
  ["SESSIONTYPE", "APPLICATION"], ["APPLICATION", [["APPEXECUTABLE", "C:\\w.exe"]]]])";
constexpr char kBobRdp[] = R"([["CONNECTIONID", "BOB"], ["BROKERUSERSID", "S-1-5-21-9-9-9-1002"],
  ["PROTOCOL", [["NAME", "RDP"]]]])";
// SESSIONID is sent as the number 2 while scenario sessions store the text "2"; the cases that
// find the session show the model matching the two.
constexpr char kSession2[] = R"([["USERDN", "CN=x"], ["SESSIONID", 2]])";

// One message sent to a fresh model, with the result, reply members and printed sessions that must
// hold afterwards.
struct ModelCase {
  const char* name;
  const char* scenario;
  const char* message;
  const char* request;
  int resp_type;
  const char* error_code;  // the reply's "ERROR-CODE"; null when the reply has none
  // Compared on every case, so a stray bag error fails even a case that expects success.
  int32_t bag_error;       // 0: no bag error
  const char* sessions_after;
};

// A refused start is handled and gives its reason in ERROR-CODE, while a failing session message
// reports an error with a bag code. A start on an empty machine makes session 2. The owner of a
// disconnected session takes it over with the new connection and keeps its number, and a refused
// start leaves the machine unchanged. A failures entry overrides the result; an empty entry still
// fails with bag error 1.
const ModelCase kModelCases[] = {
    {"StartOnEmptyMachine", "{}", "StartSession", kAliceRdp, 0, "", 0,
     "2:DESKTOP:Connected:NEW:RDP"},
    {"ReconnectTakesOverDisconnectedSession", kAliceAway, "StartSession", kAliceRdp, 0, "", 0,
     "2:DESKTOP:Connected:NEW:RDP"},
    {"FullMachineRefusesAnotherUser", kAliceAway, "StartSession", kBobRdp, 0,
     "AGENT_ERR_MAXSESSIONS", 0, "2:DESKTOP:Disconnected:OLD:RDP"},
    {"OwnerSessionRunsOtherProtocol", kAliceAway, "StartSession", kAlicePcoip, 0,
     "AGENT_ERR_PROTOCOL_FAMILY_MISMATCH", 0, "2:DESKTOP:Disconnected:OLD:RDP"},
    {"ProtocolNotOffered", R"({"protocols": ["RDP"]})", "StartSession", kAlicePcoip, 0,
     "AGENT_ERR_PROTOCOL_FAILURE", 0, ""},
    {"ScenarioForcesStartError", R"({"startSession": {"error": "AGENT_ERR_FAILURE"}})",
     "StartSession", kAliceRdp, 0, "AGENT_ERR_FAILURE", 0, ""},
    {"ApplicationSessionBesideDesktop", kAliceConnected, "StartSession", kAliceRdpApp, 0, "", 0,
     "2:DESKTOP:Connected:OLD:RDP 3:APPLICATION:Connected:NEW:RDP"},
    {"DisconnectMarksSession", kAliceConnected, "DisconnectSession", kSession2, 0, nullptr, 0,
     "2:DESKTOP:Disconnected:OLD:RDP"},
    {"DisconnectUnknownSession", kAliceConnected, "DisconnectSession", R"([["SESSIONID", "7"]])", 1,
     nullptr, 7022, "2:DESKTOP:Connected:OLD:RDP"},
    {"LogoutRemovesSession", kAliceConnected, "LogoutSession", kSession2, 0, nullptr, 0, ""},
    {"LogoutOfLockedSessionRefused", kAliceLocked, "LogoutSession", kSession2, 1, nullptr, 5,
     "2:DESKTOP:Connected::RDP"},
    {"StartProcessInExistingSession", kAliceConnected, "StartProcess", kSession2, 0, nullptr, 0,
     "2:DESKTOP:Connected:OLD:RDP"},
    {"StartProcessInUnknownSession", "{}", "StartProcess", kSession2, 1, nullptr, 7022, ""},
    {"ForcedErrorResult",
     R"({"failures": {"ListSessions": {"respType": 1, "error": [31, "gone"]}}})", "ListSessions",
     "[]", 1, nullptr, 31, ""},
    {"ForcedNotHandledLeavesMachineAlone",
     R"({"failures": {"LogoutSession": {"respType": 2}}, "sessions": [{"SESSIONID": "2"}]})",
     "logoutsession", kSession2, 2, nullptr, 0, "2:DESKTOP:::"},
    {"ForcedFailureWithoutErrorStillFails", R"({"failures": {"StartSession": {}}})", "StartSession",
     kAliceRdp, 1, nullptr, 1, ""},
    {"UnknownMessageNotHandled", "{}", "Frobnicate", "[]", 2, nullptr, 0, ""},
    {"LockAcknowledgedAccepted", "{}", "LockAcknowledged", R"([["USERDN", "x"], ["LOCKID", "7"]])",
     0, nullptr, 0, ""},
};

class ModelCaseTest : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelCaseTest, AnswersAndChangesMachine) {
  const ModelCase& c = GetParam();
  AgentModel model(Machine(c.scenario));
  PropertyBag reply;
  const bool handled = model.Answer(kDesktopManagerWorker, c.message, Bag(c.request), reply);

  EXPECT_EQ(RespType(handled, reply), c.resp_type);
  // A null error_code skips the check rather than asserting absence. An empty string requires the
  // member to be present with empty text, as granted starts carry it.
  if (c.error_code != nullptr) {
    ASSERT_TRUE(reply.contains("ERROR-CODE"));
    EXPECT_EQ(reply.get("ERROR-CODE"), c.error_code);
  }
  EXPECT_EQ(reply.getError(), c.bag_error);
  EXPECT_EQ(Sessions(model.Snapshot()), c.sessions_after);
}

// Case names become test names, so they must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Messages, ModelCaseTest, testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Host, per-protocol port, SSL algorithm and thumbprint come from the scenario's startSession
// member, the port keyed by the requested protocol. The supported thumbprints have sizes 40 and
// 64, the lengths of SHA-1 and SHA-256 digests written in hex.
TEST(AgentModelTest, GrantedStartCarriesConnectionDetails) {
  AgentModel model(Machine(R"({"startSession": {"host": "10.1.2.3",
      "ports": {"RDP": "13389"}, "sslAlgorithm": "SHA-1", "sslThumbprint": "AB:CD"}})"));
  PropertyBag reply;
  ASSERT_TRUE(model.Answer(kDesktopManagerWorker, "StartSession", Bag(kAliceRdp), reply));

  const PropertyBag protocol = reply.getBag("PROTOCOL");
  EXPECT_EQ(protocol.get("NAME"), "RDP");
  EXPECT_EQ(protocol.get("HOST"), "10.1.2.3");
  EXPECT_EQ(protocol.get("PORT"), "13389");
  EXPECT_FALSE(protocol.get("TOKEN").empty());
  EXPECT_FALSE(reply.get("TICKET").empty());
  EXPECT_FALSE(reply.get("FRAMEWORKCHANNELTICKET").empty());
  const PropertyBag thumbprints = reply.getBag("FRAMEWORKALGORITHMSUPPORTED");
  EXPECT_EQ(thumbprints.get("SHA-1").size(), 40u);
  EXPECT_EQ(thumbprints.get("SHA-256").size(), 64u);
  EXPECT_EQ(reply.get("FRAMEWORKSSLALGORITHM"), "SHA-1");
  EXPECT_EQ(reply.get("FRAMEWORKSSLTHUMBPRINT"), "AB:CD");
}

// Within one model, token and both tickets change on every start while the supported thumbprints
// stay fixed. A second model from the same thumbprint-less scenario gets thumbprints of its own.
TEST(AgentModelTest, TokensAreNewForEveryStartAndThumbprintsForEveryModel) {
  AgentModel model(Machine("{}"));
  PropertyBag first;
  PropertyBag second;
  model.Answer(kDesktopManagerWorker, "StartSession", Bag(kAliceRdp), first);
  model.Answer(kDesktopManagerWorker, "StartSession", Bag(kAliceRdp), second);
  EXPECT_NE(first.getBag("PROTOCOL").get("TOKEN"), second.getBag("PROTOCOL").get("TOKEN"));
  EXPECT_NE(first.get("TICKET"), second.get("TICKET"));
  EXPECT_NE(first.get("FRAMEWORKCHANNELTICKET"), second.get("FRAMEWORKCHANNELTICKET"));
  EXPECT_EQ(first.getBag("FRAMEWORKALGORITHMSUPPORTED").get("SHA-256"),
            second.getBag("FRAMEWORKALGORITHMSUPPORTED").get("SHA-256"));

  AgentModel other(Machine("{}"));
  EXPECT_NE(model.Snapshot().start_session.thumbprints, other.Snapshot().start_session.thumbprints);
}

// Scenario thumbprints replace the made ones whole: giving only SHA-1 leaves no SHA-256 entry.
TEST(AgentModelTest, ScenarioThumbprintsAreUsedAsGiven) {
  AgentModel model(Machine(R"({"startSession": {"thumbprints": {"SHA-1": "11"}}})"));
  PropertyBag reply;
  model.Answer(kDesktopManagerWorker, "StartSession", Bag(kAliceRdp), reply);
  const PropertyBag thumbprints = reply.getBag("FRAMEWORKALGORITHMSUPPORTED");
  EXPECT_EQ(thumbprints.get("SHA-1"), "11");
  EXPECT_FALSE(thumbprints.contains("SHA-256"));
}

// With five seats the two starts make sessions 2 and 3. Logging out 3 does not free its number, so
// the next start gets 4. Each session gets its own 36-character GUID, the length of a hyphenated
// UUID.
TEST(AgentModelTest, NewSessionsCountUpAndNeverReuseNumbers) {
  AgentModel model(Machine(R"({"maxSessions": 5})"));
  Ask(model, "StartSession", kAliceRdp);
  Ask(model, "StartSession", kBobRdp);
  Ask(model, "LogoutSession", R"([["SESSIONID", 3]])");
  const PropertyBag reply = Ask(model, "StartSession", kBobRdp);

  const Scenario machine = model.Snapshot();
  ASSERT_EQ(machine.sessions.size(), 2u);
  EXPECT_EQ(machine.sessions[0].fields.get("SESSIONID"), "2");
  EXPECT_EQ(machine.sessions[1].fields.get("SESSIONID"), "4");
  EXPECT_EQ(reply.get("SESSIONID"), "4");
  const std::string guid = machine.sessions[0].fields.get("SESSIONGUID");
  EXPECT_EQ(guid.size(), 36u);
  EXPECT_NE(guid, std::string(machine.sessions[1].fields.get("SESSIONGUID")));
  EXPECT_EQ(machine.sessions[0].fields.get("USERNAME"), "alice");
  EXPECT_EQ(machine.sessions[0].fields.get("DOMAINNAME"), "HOST1");
}

// The scenario's session 5 moves the counter, so the first new session is 6.
TEST(AgentModelTest, NumberingStartsAfterScenarioSessions) {
  AgentModel model(Machine(R"({"maxSessions": 2, "sessions": [{"SESSIONID": "5"}]})"));
  PropertyBag reply;
  model.Answer(kDesktopManagerWorker, "StartSession", Bag(kAliceRdp), reply);
  EXPECT_EQ(reply.get("SESSIONID"), "6");
}

// Here a null asserts absence: no INCOMPATIBLEPROTOCOL member, or no PROTOCOL bag, in which case
// protocol_error is not read.
struct RefusalCase {
  const char* name;
  const char* scenario;
  const char* request;
  const char* incompatible;   // "INCOMPATIBLEPROTOCOL"; null: absent
  const char* protocol_name;  // "PROTOCOL"."NAME"; null: no PROTOCOL bag
  const char* protocol_error;
};

// A natural mismatch names the protocol the owner's session already runs, and a forced one names
// the scenario's incompatibleProtocol. Protocol failures return a PROTOCOL bag named after the
// requested protocol. Its ERROR-CODE is the forced protocolError, or PROTOCOL_NOT_AVAILABLE when
// the machine does not offer the protocol.
const RefusalCase kRefusalCases[] = {
    {"MismatchNamesRunningProtocol", kAliceAway, kAlicePcoip, "RDP", nullptr, nullptr},
    {"ForcedMismatchNamesScenarioProtocol",
     R"({"startSession": {"error": "AGENT_ERR_PROTOCOL_FAMILY_MISMATCH",
         "incompatibleProtocol": "BRISQ"}})",
     kAliceRdp, "BRISQ", nullptr, nullptr},
    {"ForcedProtocolFailureCarriesProtocolCode",
     R"({"startSession": {"error": "AGENT_ERR_PROTOCOL_FAILURE", "protocolError": "PCOIP_ERR_9"}})",
     kAlicePcoip, nullptr, "PCOIP", "PCOIP_ERR_9"},
    {"UnofferedProtocolFails", R"({"protocols": ["RDP"]})", kAlicePcoip, nullptr, "PCOIP",
     "PROTOCOL_NOT_AVAILABLE"},
};

class RefusalTest : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, NamesTheProtocol) {
  const RefusalCase& c = GetParam();
  AgentModel model(Machine(c.scenario));
  PropertyBag reply;
  ASSERT_TRUE(model.Answer(kDesktopManagerWorker, "StartSession", Bag(c.request), reply));
  EXPECT_EQ(reply.contains("INCOMPATIBLEPROTOCOL"), c.incompatible != nullptr);
  if (c.incompatible) {
    EXPECT_EQ(reply.get("INCOMPATIBLEPROTOCOL"), c.incompatible);
  }
  ASSERT_EQ(reply.isBag("PROTOCOL"), c.protocol_name != nullptr);
  if (c.protocol_name) {
    EXPECT_EQ(reply.getBag("PROTOCOL").get("NAME"), c.protocol_name);
    EXPECT_EQ(reply.getBag("PROTOCOL").get("ERROR-CODE"), c.protocol_error);
  }
  // No refusal may hand out a ticket.
  EXPECT_FALSE(reply.contains("TICKET"));
}

INSTANTIATE_TEST_SUITE_P(StartSession, RefusalTest, testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Logout of the locked session fails, with bag error 5 in the table, and sets SESSIONLOCKED.
// UnlockSession, found by SESSIONGUID, clears the lock so the same logout then removes the
// session.
TEST(AgentModelTest, LockedSessionSaysSoAndUnlockLetsItLogOff) {
  AgentModel model(Machine(kAliceLocked));
  PropertyBag reply;
  model.Answer(kDesktopManagerWorker, "LogoutSession", Bag(kSession2), reply);
  EXPECT_TRUE(reply.getBool("SESSIONLOCKED"));

  PropertyBag unlocked;
  EXPECT_TRUE(model.Answer(kDesktopManagerWorker, "UnlockSession",
                           Bag(R"([["SESSIONGUID", "G-2"], ["PASSWORD", "x"]])"), unlocked));
  EXPECT_FALSE(unlocked.hasError());
  PropertyBag logged_off;
  model.Answer(kDesktopManagerWorker, "LogoutSession", Bag(kSession2), logged_off);
  EXPECT_FALSE(logged_off.hasError());
  EXPECT_TRUE(model.Snapshot().sessions.empty());
}

TEST(AgentModelTest, UnlockOfUnknownSessionFails) {
  AgentModel model(Machine(kAliceLocked));
  PropertyBag reply;
  model.Answer(kDesktopManagerWorker, "UnlockSession", Bag(R"([["SESSIONGUID", "G-9"]])"), reply);
  // Same code as an unknown session number in the table.
  EXPECT_EQ(reply.getError(), 7022);
}

// The empty request and ALL set to false must give the same reply. SESSION holds only SESSIONID
// and USERSID because locked and shadowAllowUsb stay inside the model. Protocols come as one
// PROTOCOL bag each, in the default machine's order.
TEST(AgentModelTest, ListSessionsReportsTheMachine) {
  AgentModel model(Machine(R"({"listeners": ["CDR:9427"], "maxSessions": 3, "sessions": [
      {"SESSIONID": "2", "USERSID": "S-1", "locked": true, "shadowAllowUsb": true}]})"));
  for (const char* request : {"[]", R"([["ALL", false]])"}) {
    PropertyBag reply;
    ASSERT_TRUE(model.Answer(kDesktopManagerWorker, "ListSessions", Bag(request), reply));
    EXPECT_EQ(reply.get("ERROR-CODE"), "AGENT_ERR_OK");
    const PropertyBag session = reply.getBag("SESSION");
    EXPECT_EQ(session.get("USERSID"), "S-1");
    EXPECT_EQ(session.size(), 2u) << "model-only members must not reach the reply";
    std::vector<std::string> protocols;
    PropertyBag protocol;
    // getNextBag is passed the position it last returned, starting at 0, and returns 0 once no
    // further PROTOCOL bag follows.
    for (size_t at = 0; (at = reply.getNextBag("PROTOCOL", protocol, at)) != 0;) {
      protocols.push_back(protocol.get("NAME"));
    }
    EXPECT_EQ(protocols, (std::vector<std::string>{"BRISQ", "RDP", "PCOIP"}));
    EXPECT_EQ(reply.getBag("LISTENERS").get("LISTENER"), "CDR:9427");
    EXPECT_EQ(reply.getBag("DOMAIN").get("NAME"), "HOST1");
    EXPECT_EQ(reply.getInt("MAXSESSIONS"), 3);
    EXPECT_EQ(reply.getInt("SESSIONCOUNT"), 1);
  }
}

TEST(AgentModelTest, ListSessionsErrorGivesOnlyTheCode) {
  // A listSessionsError replaces the whole listing, leaving the code as the reply's only member.
  AgentModel model(Machine(R"({"listSessionsError": "AGENT_ERR_FAILURE"})"));
  PropertyBag reply;
  ASSERT_TRUE(model.Answer(kDesktopManagerWorker, "ListSessions", PropertyBag(), reply));
  EXPECT_EQ(reply.get("ERROR-CODE"), "AGENT_ERR_FAILURE");
  EXPECT_EQ(reply.size(), 1u);
}

// Shadowing finds the session by SESSIONGUID, and with no shadow settings the reply names BRISQ on
// port 22443. ALLOWUSB appears only where shadowAllowUsb is set, and an unknown GUID is answered
// through ERROR-CODE.
TEST(AgentModelTest, ShadowJoinsSessionByGuid) {
  AgentModel model(Machine(R"({"sessions": [{"SESSIONID": "2", "SESSIONGUID": "G-2"},
      {"SESSIONID": "3", "SESSIONGUID": "G-3", "shadowAllowUsb": true}]})"));
  PropertyBag plain;
  model.Answer(kDesktopManagerWorker, "StartShadowSession", Bag(R"([["SESSIONGUID", "G-2"]])"),
               plain);
  EXPECT_EQ(plain.get("ERROR-CODE"), "");
  EXPECT_FALSE(plain.contains("ALLOWUSB"));
  EXPECT_EQ(plain.getBag("PROTOCOL").get("NAME"), "BRISQ");
  EXPECT_EQ(plain.getBag("PROTOCOL").get("PORT"), "22443");

  PropertyBag usb;
  model.Answer(kDesktopManagerWorker, "StartShadowSession", Bag(R"([["SESSIONGUID", "G-3"]])"),
               usb);
  EXPECT_TRUE(usb.getBool("ALLOWUSB"));

  PropertyBag unknown;
  model.Answer(kDesktopManagerWorker, "StartShadowSession", Bag(R"([["SESSIONGUID", "G-9"]])"),
               unknown);
  EXPECT_EQ(unknown.get("ERROR-CODE"), "AGENT_ERR_SESSION_NOT_FOUND");
}

// Icon sizes are given once as text and once as numbers, and the second icon has empty data.
constexpr char kCatalog[] = R"({
  "applications": {"C:\\Windows\\notepad.exe": {"APPVERSION": "10.0", "APPPUBLISHER": "Makers",
                   "extensions": [{"VALUE": ".txt", "FRIENDLYNAME": "Text"}]}},
  "icons": {"C:\\Windows\\notepad.exe": [
    {"width": "32", "height": "32", "iconhash": "H32", "data": "iVBORw0KGgo="},
    {"width": 16, "height": 16, "iconhash": "H16", "data": ""}]}})";

// The path lookup ignores case, yet APPEXECUTABLE echoes the request's spelling. An executable not
// in the catalog gets a bag error.
TEST(AgentModelTest, ListApplicationsDescribesKnownExecutable) {
  AgentModel model(Machine(kCatalog));
  PropertyBag reply;
  model.Answer(kDesktopManagerWorker, "ListApplications",
               Bag(R"([["APPEXECUTABLE", "c:\\windows\\NOTEPAD.EXE"]])"), reply);
  const PropertyBag application = reply.getBag("APPLICATION");
  EXPECT_EQ(application.get("APPVERSION"), "10.0");
  EXPECT_EQ(application.get("APPPUBLISHER"), "Makers");
  EXPECT_EQ(application.get("APPEXECUTABLE"), "c:\\windows\\NOTEPAD.EXE");
  const PropertyBag extension = application.getBag("REGISTERED-EXTENSIONS").getBag("EXTENSION");
  EXPECT_EQ(extension.get("VALUE"), ".txt");
  EXPECT_EQ(extension.get("FRIENDLYNAME"), "Text");

  PropertyBag unknown;
  model.Answer(kDesktopManagerWorker, "ListApplications",
               Bag(R"([["APPEXECUTABLE", "C:\\other.exe"]])"), unknown);
  EXPECT_TRUE(unknown.hasError());
}

// Listing by file gives one icon bag per catalog entry in order, numeric sizes turned to text. An
// unknown path, a missing PATH and an unknown hash each end in a bag error.
TEST(AgentModelTest, IconsListedByFileAndServedByHash) {
  AgentModel model(Machine(kCatalog));
  PropertyBag icons;
  model.Answer(kDesktopManagerWorker, "GetIconsForFile",
               Bag(R"([["PATH", "C:\\Windows\\notepad.exe"]])"), icons);
  std::vector<std::string> listed;
  PropertyBag icon;
  for (size_t at = 0; (at = icons.getNextBag("icon", icon, at)) != 0;) {
    listed.push_back(icon.get("iconhash") + " " + icon.get("width") + "x" + icon.get("height"));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"H32 32x32", "H16 16x16"}));

  PropertyBag served;
  model.Answer(kDesktopManagerWorker, "GetIcons", Bag(R"([["ICON", [["ICONHASH", "H32"]]]])"),
               served);
  EXPECT_EQ(served.getBag("ICON").get("ICONDATA"), "iVBORw0KGgo=");

  for (const char* request : {R"([["PATH", "C:\\none.exe"]])", "[]"}) {
    PropertyBag missing;
    model.Answer(kDesktopManagerWorker, "GetIconsForFile", Bag(request), missing);
    EXPECT_TRUE(missing.hasError()) << request;
  }
  PropertyBag unknown_hash;
  model.Answer(kDesktopManagerWorker, "GetIcons", Bag(R"([["ICON", [["ICONHASH", "NOPE"]]]])"),
               unknown_hash);
  EXPECT_TRUE(unknown_hash.hasError());
}

// Messages are matched together with the worker: GetAccountNames is answered only on the WinAuth
// worker, which in turn leaves desktop-manager messages not handled.
TEST(AgentModelTest, WinAuthReportsSpnAndOnlyWinAuthDoes) {
  AgentModel model(Machine(R"({"winauth": {"spn": "HOST/h.example.test"}})"));
  PropertyBag reply;
  EXPECT_TRUE(model.Answer(kWinAuthWorker, "GetAccountNames", Bag(R"([["Formats", 4]])"), reply));
  EXPECT_EQ(reply.get("SPN"), "HOST/h.example.test");

  PropertyBag wrong_worker;
  EXPECT_FALSE(model.Answer(kDesktopManagerWorker, "GetAccountNames", PropertyBag(), wrong_worker));
  PropertyBag wrong_message;
  EXPECT_FALSE(model.Answer(kWinAuthWorker, "ListSessions", PropertyBag(), wrong_message));
}

// A repeated add keeps one entry, and Replace swaps in the new scenario's sessions while keeping
// registered queues.
TEST(AgentModelTest, NotifyQueuesAreRememberedOnceAndSurviveReplace) {
  AgentModel model(Machine("{}"));
  constexpr char kQueue[] = R"([["QUEUE", "XmlApi"]])";
  Ask(model, "NotifyQueueAdd", kQueue);
  Ask(model, "NotifyQueueAdd", kQueue);
  EXPECT_EQ(model.NotifyQueues(), std::vector<std::string>{"XmlApi"});

  model.Replace(Machine(kAliceAway));
  EXPECT_EQ(model.NotifyQueues(), std::vector<std::string>{"XmlApi"});
  EXPECT_EQ(model.Snapshot().sessions.size(), 1u);

  Ask(model, "NotifyQueueRemove", kQueue);
  EXPECT_TRUE(model.NotifyQueues().empty());
}

// Alice signs in with two Kerberos legs, Bob with one NTLM leg; two protected texts are known.
constexpr char kWinAuthMachine[] = R"({"winauth": {
  "principals": [
    {"username": "EXAMPLE\\alice", "protocol": "kerberos", "userSID": "S-1-5-21-1-2-3-1104",
     "groups": ["S-1-5-21-1-2-3-513", "S-1-5-32-555"], "legs": [["a1", "s1"], ["a2", ""]]},
    {"username": "bob@example.test", "protocol": "ntlm", "userSID": "S-1-5-21-1-2-3-1105",
     "legs": [["b1", "t1"]]}],
  "sealed": {"wrapped-password": "Correct-Horse-1"}}})";

// Each test builds its own model, so contexts never carry between tests.
class WinAuthModelTest : public testing::Test {
 protected:
  // Sends `message` to "WinAuth"; returns the result the framework would report.
  int Send(const char* message, std::string_view request, PropertyBag* reply = nullptr) {
    PropertyBag answer;
    const bool handled = model_.Answer(kWinAuthWorker, message, Bag(request), answer);
    if (reply != nullptr) *reply = answer;
    return RespType(handled, answer);
  }
  int Leg(const char* context, const char* token, const char* protocol = "kerberos",
          PropertyBag* reply = nullptr) {
    // Values are pasted into the JSON unescaped, so context, token and protocol must not contain
    // quotes or backslashes.
    const std::string request = std::string(R"([["ContextId", ")") + context +
                                R"("], ["Token", ")" + token + R"("], ["SspiProtocol", ")" +
                                protocol + R"("]])";
    return Send("GSSAPI_ProcessServerContext", request, reply);
  }
  std::vector<std::string> OpenContexts() const {
    std::vector<std::string> ids;
    for (const auto& [id, context] : model_.Snapshot().winauth.open_contexts) ids.push_back(id);
    return ids;
  }

  AgentModel model_{Machine(kWinAuthMachine)};
};

// Each accepted token is answered with its leg's paired server token, here s1 and then empty, and
// only the last leg adds the username. The first leg is sent as KERBEROS, so protocol names match
// regardless of case. A completed context stays open until closed, and closing an id no longer
// open is still handled.
TEST_F(WinAuthModelTest, LegsRunInOrderAndTheLastNamesTheUser) {
  PropertyBag first;
  EXPECT_EQ(Leg("c1", "a1", "KERBEROS", &first), CORE::kRespHandled);
  EXPECT_EQ(first.get("Token"), "s1");
  EXPECT_FALSE(first.contains("Username"));

  PropertyBag last;
  EXPECT_EQ(Leg("c1", "a2", "kerberos", &last), CORE::kRespHandled);
  EXPECT_EQ(last.get("Token"), "");
  EXPECT_EQ(last.get("Username"), "EXAMPLE\\alice");
  EXPECT_EQ(OpenContexts(), std::vector<std::string>{"c1"});

  EXPECT_EQ(Send("GSSAPI_CloseSecurityContext", R"([["ContextId", "c1"]])"), CORE::kRespHandled);
  EXPECT_TRUE(OpenContexts().empty());
  EXPECT_EQ(Send("GSSAPI_CloseSecurityContext", R"([["ContextId", "c1"]])"), CORE::kRespHandled);
}

// A one-leg principal completes at once, so the first reply already names the user.
TEST_F(WinAuthModelTest, SingleLegPrincipalCompletesAtOnce) {
  PropertyBag reply;
  EXPECT_EQ(Leg("n1", "b1", "ntlm", &reply), CORE::kRespHandled);
  EXPECT_EQ(reply.get("Token"), "t1");
  EXPECT_EQ(reply.get("Username"), "bob@example.test");
}

struct RefusedLeg {
  const char* name;
  const char* accepted_token;  // a leg taken before the refused one; null for none
  const char* token;
  const char* protocol;
};

// Cases: a token no principal starts with, a first token under the wrong protocol, the first token
// repeated as the second leg, and a leg after the only leg completed.
const RefusedLeg kRefusedLegs[] = {
    {"UnknownFirstToken", nullptr, "zz", "kerberos"},
    {"FirstTokenOfOtherProtocol", nullptr, "a1", "ntlm"},
    {"LaterLegOutOfOrder", "a1", "a1", "kerberos"},
    {"LegAfterTheLast", "b1", "b1", "ntlm"},
};

class RefusedLegTest : public WinAuthModelTest, public testing::WithParamInterface<RefusedLeg> {};

// Every refusal is not handled, with the same error code and text, and leaves no open context, not
// even the completed one in LegAfterTheLast.
TEST_P(RefusedLegTest, RefusesAndForgetsTheContext) {
  const RefusedLeg& leg = GetParam();
  if (leg.accepted_token != nullptr) {
    ASSERT_EQ(Leg("c1", leg.accepted_token, leg.protocol), CORE::kRespHandled);
  }

  PropertyBag reply;
  EXPECT_EQ(Leg("c1", leg.token, leg.protocol, &reply), CORE::kRespNotHandled);
  EXPECT_EQ(reply.getError(), -2146893044);
  EXPECT_EQ(reply.getErrorText(), "The logon attempt failed");
  EXPECT_TRUE(OpenContexts().empty());
}

INSTANTIATE_TEST_SUITE_P(Legs, RefusedLegTest, testing::ValuesIn(kRefusedLegs),
                         [](const auto& info) { return std::string(info.param.name); });

// With requireChannelBinding, a first leg lacking cbt-string is refused with an error. The second
// leg carries neither binding nor SspiProtocol and is still accepted, so both are needed only to
// open the context.
TEST(WinAuthChannelBindingTest, RequiredOnTheFirstLegOnly) {
  AgentModel model(Machine(R"({"winauth": {"requireChannelBinding": true, "principals": [
    {"username": "a", "protocol": "kerberos", "legs": [["a1", "s1"], ["a2", ""]]}]}})"));
  PropertyBag refused;
  EXPECT_FALSE(model.Answer(kWinAuthWorker, "GSSAPI_ProcessServerContext",
                            Bag(R"([["ContextId", "c"], ["Token", "a1"],
                                    ["SspiProtocol", "kerberos"]])"),
                            refused));
  EXPECT_TRUE(refused.hasError());

  PropertyBag first;
  EXPECT_TRUE(
      model.Answer(kWinAuthWorker, "GSSAPI_ProcessServerContext",
                   Bag(R"([["ContextId", "c"], ["Token", "a1"], ["SspiProtocol", "kerberos"],
                                   ["cbt-string", "G"], ["TargetPrincipal", "HOST/h"]])"),
                   first));
  PropertyBag second;
  EXPECT_TRUE(model.Answer(kWinAuthWorker, "GSSAPI_ProcessServerContext",
                           Bag(R"([["ContextId", "c"], ["Token", "a2"]])"), second));
  EXPECT_EQ(second.get("Username"), "a");
}

// Converting needs a completed context, so a missing one or one past only its first leg is not
// handled. The userCtx handle lives in user_contexts until released. After release, releasing or
// querying it again is not handled.
TEST_F(WinAuthModelTest, UserContextOfCompletedContextTellsSidAndGroups) {
  EXPECT_EQ(Send("GSSAPI_ConvertToUserContext", R"([["ContextId", "c1"]])"), CORE::kRespNotHandled);
  ASSERT_EQ(Leg("c1", "a1"), CORE::kRespHandled);
  EXPECT_EQ(Send("GSSAPI_ConvertToUserContext", R"([["ContextId", "c1"]])"), CORE::kRespNotHandled)
      << "the context is not complete yet";
  ASSERT_EQ(Leg("c1", "a2"), CORE::kRespHandled);

  PropertyBag converted;
  ASSERT_EQ(Send("GSSAPI_ConvertToUserContext", R"([["ContextId", "c1"]])", &converted),
            CORE::kRespHandled);
  const std::string handle = converted.get("userCtx");
  ASSERT_FALSE(handle.empty());
  EXPECT_EQ(model_.Snapshot().winauth.user_contexts.count(handle), 1u);

  const std::string by_handle = R"([["UserCtx", ")" + handle + R"("]])";
  PropertyBag info;
  ASSERT_EQ(Send("getUserInfo", by_handle, &info), CORE::kRespHandled);
  EXPECT_EQ(info.get("userSID"), "S-1-5-21-1-2-3-1104");
  const PropertyBag groups = info.getBag("groups");
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups.getName(1), "groupSid");
  EXPECT_EQ(groups.get(0), "S-1-5-21-1-2-3-513");
  EXPECT_EQ(groups.get(1), "S-1-5-32-555");

  EXPECT_EQ(Send("releaseUserCtx", by_handle), CORE::kRespHandled);
  EXPECT_TRUE(model_.Snapshot().winauth.user_contexts.empty());
  EXPECT_EQ(Send("releaseUserCtx", by_handle), CORE::kRespNotHandled);
  EXPECT_EQ(Send("getUserInfo", by_handle), CORE::kRespNotHandled);
}

// Decryption also needs a completed context and knows only the texts in the scenario's sealed map;
// any other message is not handled.
TEST_F(WinAuthModelTest, DecryptsKnownTextsOnCompletedContexts) {
  const char* kRequest = R"([["ContextId", "n1"], ["Message", "wrapped-password"]])";
  EXPECT_EQ(Send("GSSAPI_Decrypt", kRequest), CORE::kRespNotHandled);
  ASSERT_EQ(Leg("n1", "b1", "ntlm"), CORE::kRespHandled);

  PropertyBag plain;
  ASSERT_EQ(Send("GSSAPI_Decrypt", kRequest, &plain), CORE::kRespHandled);
  EXPECT_EQ(plain.get("Message"), "Correct-Horse-1");
  EXPECT_EQ(Send("GSSAPI_Decrypt", R"([["ContextId", "n1"], ["Message", "other"]])"),
            CORE::kRespNotHandled);
}

// A client-side context answers with the fixed agent-initiator-token and no user; it stays open
// but cannot become a user context.
TEST_F(WinAuthModelTest, AgentInitiatedContextAnswersTheReverseTokenWithoutUser) {
  PropertyBag reply;
  ASSERT_EQ(Send("GSSAPI_ProcessClientContext",
                 R"([["SspiProtocol", "kerberos"], ["ContextId", "r1"], ["Token", "x"],
                     ["TargetPrincipal", "HOST/client"]])",
                 &reply),
            CORE::kRespHandled);
  EXPECT_EQ(reply.get("Token"), "agent-initiator-token");
  EXPECT_FALSE(reply.contains("Username"));
  EXPECT_EQ(OpenContexts(), std::vector<std::string>{"r1"});
  EXPECT_EQ(Send("GSSAPI_ConvertToUserContext", R"([["ContextId", "r1"]])"), CORE::kRespNotHandled);
}

// The failures table covers WinAuth messages too: the forced not-handled leg opens no context.
// getUserInfo gives its forced bag error 5 as a handled reply, even for a handle that never
// existed.
TEST(WinAuthFailureTest, ScenarioFailuresApplyToSecurityMessages) {
  AgentModel model(Machine(R"({"failures": {"getUserInfo": {"respType": 1, "error": [5, "no"]},
    "GSSAPI_ProcessServerContext": {"respType": 2}},
    "winauth": {"principals": [{"username": "a", "protocol": "kerberos", "legs": [["a1", ""]]}]}})"));
  PropertyBag leg;
  EXPECT_FALSE(model.Answer(
      kWinAuthWorker, "GSSAPI_ProcessServerContext",
      Bag(R"([["ContextId", "c"], ["Token", "a1"], ["SspiProtocol", "kerberos"]])"), leg));
  EXPECT_TRUE(model.Snapshot().winauth.open_contexts.empty());
  PropertyBag info;
  EXPECT_TRUE(model.Answer(kWinAuthWorker, "getUserInfo", Bag(R"([["UserCtx", "h"]])"), info));
  EXPECT_EQ(info.getError(), 5);
}

}  // namespace
}  // namespace agentsim
