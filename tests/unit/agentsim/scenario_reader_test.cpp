/*
 * Tests that ParseScenario and ReadScenario turn a JSON document into a Scenario laid over a
 * default machine. A table of malformed documents must each be refused with an error naming the
 * member's path, and the output must be left untouched. Members left out keep what DefaultMachine
 * supplied. A fixture reads into the expected fields. What ScenarioToJson writes reads back to the
 * same JSON. The win-auth test also shows that openContexts and userContexts are written out but
 * never read back in.
 */
#include "scenario_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "default_machine.h"
#include "scenario_writer.h"

namespace agentsim {
namespace {

// Base machine for every parse here. The tests below rely on its domain HOST1 and on the SPN it
// builds from the host name, HOST/host1.example.test.
Scenario Defaults() { return DefaultMachine("HOST1", "host1.example.test"); }

// Reads a fixture under XMLAPI_FIXTURES_DIR/agentsim whole. A file that cannot be opened is not
// reported and gives an empty string.
std::string FixtureText(const std::string& name) {
  std::ifstream file(std::string(XMLAPI_FIXTURES_DIR) + "/agentsim/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// One refused document: the suffix for the test name, the JSON text, and a fragment the error
// message must contain.
struct BadDocument {
  const char* name;
  const char* document;
  const char* error;  // the error text holds this
};

// Each entry breaks one rule. The fragments show the path format: dots between object members, [i]
// for array positions, and map keys as they stand. A key holding a dot or a backslash therefore
// appears unchanged inside the path, as in icons.f.exe[0].data.
const BadDocument kBadDocuments[] = {
    {"NotJson", "{", "not valid JSON"},
    {"NotAnObject", "[]", "must be a JSON object"},
    {"MisspeltMember", R"({"maxsessions": 1})", "member 'maxsessions' is not a known member"},
    {"TextForInteger", R"({"maxSessions": "1"})", "member 'maxSessions' must be an integer"},
    {"FractionForInteger", R"({"maxSessions": 1.5})", "member 'maxSessions' must be an integer"},
    {"IntegerOutOfRange", R"({"maxSessions": 99999999999})",
     "member 'maxSessions' is out of range"},
    {"NullForText", R"({"listSessionsError": null})",
     "member 'listSessionsError' must be a string"},
    {"TextForList", R"({"protocols": "RDP"})", "member 'protocols' must be an array"},
    {"NumberInList", R"({"domains": ["A", 7]})", "member 'domains[1]' must be a string"},
    {"SessionNotObject", R"({"sessions": ["2"]})", "member 'sessions[0]' must be an object"},
    {"SessionFieldBoolean", R"({"sessions": [{"SESSIONID": "2"}, {"STATE": true}]})",
     "member 'sessions[1].STATE' must be a string or an integer"},
    {"LockedAsText", R"({"sessions": [{"locked": "yes"}]})",
     "member 'sessions[0].locked' must be true or false"},
    {"PortAsNumber", R"({"startSession": {"ports": {"RDP": 3389}}})",
     "member 'startSession.ports.RDP' must be a string"},
    {"UnknownStartSessionMember", R"({"startSession": {"prots": {}}})",
     "member 'startSession.prots' is not a known member"},
    {"ThumbprintsAsList", R"({"startSession": {"thumbprints": ["AB"]}})",
     "member 'startSession.thumbprints' must be an object"},
    {"ExtensionValueNumber", R"({"applications": {"C:\\a.exe": {"extensions": [{"VALUE": 1}]}}})",
     "member 'applications.C:\\a.exe.extensions[0].VALUE' must be a string"},
    {"IconDataNotBase64", R"({"icons": {"f.exe": [{"data": "***"}]}})",
     "member 'icons.f.exe[0].data' must be Base64"},
    {"IconsNotList", R"({"icons": {"f.exe": {}}})", "member 'icons.f.exe' must be an array"},
    {"SpnNumber", R"({"winauth": {"spn": 1}})", "member 'winauth.spn' must be a string"},
    {"RespTypeZero", R"({"failures": {"StartSession": {"respType": 0}}})",
     "member 'failures.StartSession.respType' must be 1 (error) or 2 (not handled)"},
    {"ErrorWithoutText", R"({"failures": {"X": {"error": [1]}}})",
     "member 'failures.X.error' must be an array [code, text]"},
    {"ErrorCodeAsText", R"({"failures": {"X": {"error": ["1", "t"]}}})",
     "member 'failures.X.error[0]' must be an integer"},
    {"LegNotAPair", R"({"winauth": {"principals": [{"legs": [["a1"]]}]}})",
     "member 'winauth.principals[0].legs[0]' must be an array [client token, server token]"},
    {"PrincipalWithoutLegs", R"({"winauth": {"principals": [{"username": "a"}]}})",
     "member 'winauth.principals[0].legs' must hold at least one leg"},
    {"PrincipalSidMisspelt", R"({"winauth": {"principals": [{"userSid": "S-1", "legs": []}]}})",
     "member 'winauth.principals[0].userSid' is not a known member"},
    {"ChannelBindingAsText", R"({"winauth": {"requireChannelBinding": "yes"}})",
     "member 'winauth.requireChannelBinding' must be true or false"},
    {"SealedTextNumber", R"({"winauth": {"sealed": {"x": 1}}})",
     "member 'winauth.sealed.x' must be a string"},
    {"QueuesNotStrings", R"({"notifyQueues": [1]})", "member 'notifyQueues[0]' must be a string"},
};

// Runs once per kBadDocuments entry; the instantiation below names each run after the entry's name
// field.
class BadDocumentTest : public testing::TestWithParam<BadDocument> {};

TEST_P(BadDocumentTest, RefusedNamingTheMember) {
  const BadDocument& c = GetParam();
  Scenario scenario;
  scenario.max_sessions = 77;  // must survive the failed read
  std::string error;
  // The refusal must come back as false, with the message written into error.
  EXPECT_FALSE(ParseScenario(c.document, Defaults(), &scenario, &error));
  EXPECT_NE(error.find(c.error), std::string::npos) << error;
  // The read is all or nothing. Had a failed read copied even the defaults in, max_sessions would
  // now be the default machine's 1 instead of 77.
  EXPECT_EQ(scenario.max_sessions, 77);
}

// The lambda makes each entry's name the test's suffix, for example
// RefusedNamingTheMember/NotJson.
INSTANTIATE_TEST_SUITE_P(Scenario, BadDocumentTest, testing::ValuesIn(kBadDocuments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScenarioReaderTest, MembersLeftOutKeepTheDefaultMachine) {
  Scenario scenario;
  std::string error;
  // Only protocols and startSession.host are given, so every other member must come from
  // Defaults().
  ASSERT_TRUE(ParseScenario(R"({"protocols": ["RDP"], "startSession": {"host": "h"}})", Defaults(),
                            &scenario, &error))
      << error;
  EXPECT_EQ(scenario.protocols, std::vector<std::string>{"RDP"});
  EXPECT_EQ(scenario.domains, std::vector<std::string>{"HOST1"});
  EXPECT_EQ(scenario.max_sessions, 1);
  EXPECT_EQ(scenario.list_sessions_error, "AGENT_ERR_OK");
  EXPECT_EQ(scenario.start_session.host, "h");
  // The PCOIP port survives although startSession was given. A nested object is therefore merged
  // member by member, not replaced.
  EXPECT_EQ(scenario.start_session.ports.at("PCOIP"), "4172");
  // With Defaults() the thumbprints stay unset, which is distinct from an empty map.
  EXPECT_FALSE(scenario.start_session.thumbprints.has_value());
  EXPECT_EQ(scenario.winauth.spn, "HOST/host1.example.test");
  EXPECT_TRUE(scenario.sessions.empty());
}

TEST(ScenarioReaderTest, FixtureReadsAsWritten) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(FixtureText("two_users.json"), Defaults(), &scenario, &error)) << error;
  ASSERT_EQ(scenario.sessions.size(), 2u);
  EXPECT_EQ(scenario.sessions[0].fields.get("USERNAME"), "alice");
  EXPECT_FALSE(scenario.sessions[0].locked);
  EXPECT_TRUE(scenario.sessions[1].locked);
  // A session's locked member is read into its own flag and is not also kept among the session's
  // free-form fields.
  EXPECT_FALSE(scenario.sessions[1].fields.contains("locked"));
  EXPECT_EQ(scenario.listeners.size(), 2u);
  EXPECT_EQ(scenario.max_sessions, 2);
  EXPECT_EQ(scenario.start_session.thumbprints->at("SHA-1").size(), 40u);
  EXPECT_EQ(scenario.applications.begin()->second.extensions.size(), 2u);
  EXPECT_EQ(scenario.icons.begin()->second.front().hash, "4D1F0A9B");
  EXPECT_EQ(scenario.winauth.spn, "HOST/desk7.example.test");
  // failures maps a message name to a scripted reply, whose error is an optional [code, text]
  // pair.
  EXPECT_EQ(scenario.failures.at("GetIcons").error->code, 2);
}

// What GET /state writes must read back into the same machine, or PUT /state of it would not
// restore the state.
TEST(ScenarioReaderTest, WrittenDocumentReadsBackToTheSameMachine) {
  Scenario first;
  std::string error;
  ASSERT_TRUE(ParseScenario(FixtureText("two_users.json"), Defaults(), &first, &error)) << error;
  const nlohmann::json written = ScenarioToJson(first);

  Scenario second;
  // Read back over a different default machine, so that any member the writer left out would show
  // up as a difference instead of being hidden by matching defaults.
  ASSERT_TRUE(ReadScenario(written, DefaultMachine("OTHER", "other"), &second, &error)) << error;
  EXPECT_EQ(ScenarioToJson(second), written);
  // domains is checked on its own: it must have come from the written document, since OTHER's
  // default domain would differ.
  EXPECT_EQ(second.domains, first.domains);
  EXPECT_TRUE(second.sessions[1].locked);
}

// The scripted security exchanges read member by member; the contexts a running model shows are
// its own and never come back in through PUT /state.
TEST(ScenarioReaderTest, WinAuthMembersReadOnTheirOwnAndOpenContextsAreNotRead) {
  Scenario scenario;
  std::string error;
  // The document names spn and reverse_token nowhere but does carry openContexts and userContexts.
  ASSERT_TRUE(ParseScenario(R"({"winauth": {"requireChannelBinding": true,
      "principals": [{"username": "EXAMPLE\\alice", "protocol": "kerberos", "userSID": "S-1-5-21-1",
                      "groups": ["S-1-5-32-555"], "legs": [["a1", "s1"], ["a2", ""]]}],
      "openContexts": ["c9"], "userContexts": ["h9"]}})",
                            Defaults(), &scenario, &error))
      << error;
  // Reading winauth member by member leaves the members it does not name at their defaults, so spn
  // and reverse_token are the default machine's.
  EXPECT_EQ(scenario.winauth.spn, "HOST/host1.example.test");
  EXPECT_EQ(scenario.winauth.reverse_token, "agent-initiator-token");
  EXPECT_TRUE(scenario.winauth.require_channel_binding);
  ASSERT_EQ(scenario.winauth.principals.size(), 1u);
  EXPECT_EQ(scenario.winauth.principals[0].username, "EXAMPLE\\alice");
  // A leg whose server token is empty is still accepted as a pair.
  EXPECT_EQ(scenario.winauth.principals[0].legs[1].first, "a2");
  // The contexts given in the document are dropped on reading.
  EXPECT_TRUE(scenario.winauth.open_contexts.empty());
  EXPECT_TRUE(scenario.winauth.user_contexts.empty());

  // A context added after reading is written as the list of its keys. Reading that output back
  // still drops it, while the principals survive the round trip.
  scenario.winauth.open_contexts["c1"] = SecurityContext{};
  const nlohmann::json written = ScenarioToJson(scenario);
  EXPECT_EQ(written["winauth"]["openContexts"], nlohmann::json::array({"c1"}));
  Scenario again;
  ASSERT_TRUE(ReadScenario(written, Defaults(), &again, &error)) << error;
  EXPECT_TRUE(again.winauth.open_contexts.empty());
  EXPECT_EQ(again.winauth.principals[0].groups, std::vector<std::string>{"S-1-5-32-555"});
}

}  // namespace
}  // namespace agentsim
