/*
 * Tests the agent simulator. Simulator::Start installs the DesktopManager and WinAuth workers on
 * the Tellbus system and, when asked, a control HTTP API on loopback. The fixture starts one
 * simulator per test with its API on port 0 and calls the API through Http. Tests check that PUT
 * /state swaps the machine the workers answer from, that bad calls get 400 and change nothing,
 * that a journal records messages with their bags as JSON, that POST /send delivers to a
 * registered worker, and that POST /clock moves the platform clock. Separate tests cover address
 * parsing, refused starts and the winauth option.
 */
#include "simulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>

#include "http_client.h"
#include "platform/clock.h"
#include "tellbus/property_bag_json.h"
#include "tellbus/tellbus.h"

namespace agentsim {
namespace {

using nlohmann::json;
using testing::Http;
using testing::HttpResult;

constexpr uint32_t kGenerousMs = 10000;

// Reads a fixture under XMLAPI_FIXTURES_DIR/agentsim whole. A file that cannot be opened gives an
// empty string.
std::string FixtureText(const std::string& name) {
  std::ifstream file(std::string(XMLAPI_FIXTURES_DIR) + "/agentsim/" + name);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

SimulatorOptions WithControl(const std::string& scenario_path = "") {
  SimulatorOptions options;
  options.scenario_path = scenario_path;
  std::string error;
  ControlAddress address;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning void.
  EXPECT_TRUE(ParseControlAddress("127.0.0.1:0", &address, &error)) << error;
  options.control = address;
  return options;
}

// The simulator with its control API on a free loopback port.
class SimulatorTest : public ::testing::Test {
 protected:
  // Each test gets a new simulator. A nonzero control_port() shows the listener is bound before
  // any call is made.
  void SetUp() override {
    std::string error;
    simulator_ = Simulator::Start(WithControl(), &error);
    ASSERT_NE(simulator_, nullptr) << error;
    port_ = simulator_->control_port();
    ASSERT_NE(port_, 0);
  }

  HttpResult Call(const std::string& method, const std::string& target,
                  const std::string& body = "") {
    return Http(port_, method, target, body);
  }

  // Reset after each test, and destroying a simulator removes its workers, so the next test's
  // Start finds the names free.
  std::unique_ptr<Simulator> simulator_;
  uint16_t port_ = 0;
};

TEST_F(SimulatorTest, PutStateReplacesMachineAndGetStateShowsIt) {
  // Replaces the whole machine with the fixture, whose content the GET below then reflects.
  const HttpResult put = Call("PUT", "/state", FixtureText("two_users.json"));
  ASSERT_EQ(put.status, 200) << put.body;

  const HttpResult got = Call("GET", "/state");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["sessions"].size(), 2u);
  EXPECT_EQ(got.body["sessions"][1]["locked"], true);
  EXPECT_EQ(got.body["maxSessions"], 2);
  EXPECT_EQ(got.body["domains"], json::array({"DESK7", "EXAMPLE"}));
  EXPECT_EQ(got.body["notifyQueues"], json::array());

  CORE::PropertyBag reply;
  // Goes past the API: the DesktopManager worker must answer from the machine just put, counting
  // its 2 sessions.
  EXPECT_EQ(CORE::MessageHandler::SendMsg("DesktopManager", "ListSessions", CORE::PropertyBag(),
                                          reply, kGenerousMs),
            CORE::kRespHandled);
  EXPECT_EQ(reply.getInt("SESSIONCOUNT"), 2) << "the workers answer from the replaced machine";
}

TEST_F(SimulatorTest, DefaultMachineServedWithoutScenario) {
  const HttpResult got = Call("GET", "/state");
  ASSERT_EQ(got.status, 200);
  EXPECT_EQ(got.body["protocols"], json::array({"BRISQ", "RDP", "PCOIP"}));
  EXPECT_EQ(got.body["maxSessions"], 1);
  EXPECT_EQ(got.body["domains"].size(), 1u);
  EXPECT_EQ(got.body["sessions"], json::array());
  // The default machine's SHA-256 thumbprint is 64 characters long.
  EXPECT_EQ(got.body["startSession"]["thumbprints"]["SHA-256"].get<std::string>().size(), 64u);
}

struct BadCall {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  const char* error;  // the answer's "error" holds this
};

// Each call is malformed in one way. The fragment to find is the quoted member, for example
// 'advance' both for a text advance and for a missing one.
const BadCall kBadCalls[] = {
    {"StateNotJson", "PUT", "/state", "{", "not valid JSON"},
    {"StateMemberWrongType", "PUT", "/state", R"({"maxSessions": "3"})", "'maxSessions'"},
    {"StateNotObject", "PUT", "/state", "[]", "must be a JSON object"},
    {"SendWithoutMessage", "POST", "/send", R"({"worker": "XmlApi"})", "'message'"},
    {"SendBagNotBag", "POST", "/send", R"({"message": "Resume", "bag": {"a": 1}})", "'bag'"},
    {"SendPostNotBoolean", "POST", "/send", R"({"message": "Resume", "post": 1})", "'post'"},
    {"ClockAdvanceText", "POST", "/clock", R"({"advance": "60"})", "'advance'"},
    {"ClockWithoutAdvance", "POST", "/clock", "{}", "'advance'"},
};

class BadCallTest : public SimulatorTest, public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadCallTest, Answers400AndChangesNothing) {
  const BadCall& c = GetParam();
  // Taken first, so that only the bad call's effect is compared afterwards.
  const json state_before = Call("GET", "/state").body;
  const json clock_before = Call("GET", "/clock").body;

  const HttpResult answer = Call(c.method, c.target, c.body);
  EXPECT_EQ(answer.status, 400);
  EXPECT_NE(answer.body.value("error", "").find(c.error), std::string::npos) << answer.body;

  EXPECT_EQ(Call("GET", "/state").body, state_before);
  // A refused /send must reach no worker. The journal stays empty, which also shows that these GET
  // calls are not journalled.
  EXPECT_EQ(Call("GET", "/journal").body, json::array());
  // The clock may have moved a little by itself while the calls ran, so a margin of 2 is allowed.
  // A refused /clock must not have moved it by any advance.
  EXPECT_LE(Call("GET", "/clock").body["now"], clock_before["now"].get<int64_t>() + 2);
}

INSTANTIATE_TEST_SUITE_P(ControlApi, BadCallTest, ::testing::ValuesIn(kBadCalls),
                         [](const auto& info) { return std::string(info.param.name); });

// An unknown path gets 404. A known path with a method it does not take gets 405.
TEST_F(SimulatorTest, UnknownCallsAndMethodsAreRefused) {
  EXPECT_EQ(Call("GET", "/nothing").status, 404);
  EXPECT_EQ(Call("DELETE", "/state").status, 405);
  EXPECT_EQ(Call("GET", "/send").status, 405);
}

TEST_F(SimulatorTest, JournalRecordsMessagesInOrderWithBagsAsJson) {
  CORE::PropertyBag ack;
  ack.add("USERDN", "CN=alice");
  ack.add("LOCKID", "7");
  ack.addBinary("BLOB", std::vector<uint8_t>{1, 2, 3});
  ack.add("ACCOUNT", "a");
  // A key repeated in a bag is why the journal writes bags as [key, value] arrays in insertion
  // order and not as JSON objects.
  ack.add("ACCOUNT", "b");
  ASSERT_EQ(CORE::MessageHandler::PostMsg("DesktopManager", "LockAcknowledged", ack),
            CORE::kRespHandled);
  // A worker runs its messages in arrival order: once this is answered, the post was too.
  CORE::PropertyBag reply;
  CORE::MessageHandler::SendMsg("DesktopManager", "ListSessions", CORE::PropertyBag(), reply,
                                kGenerousMs);
  // WinAuth has no handler for this message, so the journal shows respType 2 for it.
  CORE::MessageHandler::SendMsg("WinAuth", "Frobnicate", CORE::PropertyBag(), reply, kGenerousMs);

  const json journal = Call("GET", "/journal").body;
  ASSERT_EQ(journal.size(), 3u) << journal;
  EXPECT_EQ(journal[0]["to"], "DesktopManager");
  EXPECT_EQ(journal[0]["message"], "LockAcknowledged");
  // Binary values are written as {"binary": Base64}, so the bytes 1, 2, 3 appear as "AQID".
  EXPECT_EQ(journal[0]["request"], json::parse(R"([["USERDN", "CN=alice"], ["LOCKID", "7"],
      ["BLOB", {"binary": "AQID"}], ["ACCOUNT", "a"], ["ACCOUNT", "b"]])"));
  // A post has respType 0 and no reply.
  EXPECT_EQ(journal[0]["respType"], 0);
  EXPECT_EQ(journal[1]["message"], "ListSessions");
  EXPECT_EQ(journal[1]["reply"][0], json::array({"ERROR-CODE", "AGENT_ERR_OK"}));
  EXPECT_EQ(journal[2]["to"], "WinAuth");
  EXPECT_EQ(journal[2]["respType"], 2);
  EXPECT_LT(journal[0]["seq"], journal[1]["seq"]);
  // time is stamped from platform::Now and is allowed a difference of up to 5.
  EXPECT_LE(std::abs(journal[0]["time"].get<int64_t>() - platform::Now()), 5);

  EXPECT_EQ(Call("DELETE", "/journal").status, 200);
  EXPECT_EQ(Call("GET", "/journal").body, json::array());
  CORE::MessageHandler::SendMsg("DesktopManager", "ListSessions", CORE::PropertyBag(), reply,
                                kGenerousMs);
  const json after = Call("GET", "/journal").body;
  ASSERT_EQ(after.size(), 1u);
  // Emptying the journal does not reset seq.
  EXPECT_GT(after[0]["seq"], journal[2]["seq"]) << "numbers keep counting after emptying";
}

// Stands for the plug-in's notification worker: answers "PublishSessionMessage" after asking
// "DesktopManager" for the sessions, as a real handler might.
struct XmlApiStandIn {
  // Factory handed to AddWorkerEx. context is the XmlApiStandIn given at registration, so every
  // work item counts into one shared counter.
  static CORE::WorkItem* New(void* context) {
    return new Item(static_cast<XmlApiStandIn*>(context));
  }

  class Item : public CORE::WorkItem {
   public:
    explicit Item(XmlApiStandIn* owner) : owner_(owner) {}
    // Returning false is taken as not handled, which /send reports as respType 2. Returning true
    // after setError gives respType 1 with [code, text].
    bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                        CORE::PropertyBag& reply) override {
      ++owner_->messages;
      if (message == "Latin1") {
        // The byte \xe9 is not valid UTF-8 on its own; the send test checks how the reply copes
        // with it.
        reply.add("TEXT", "caf\xe9");
        return true;
      }
      if (message == "Broken") {
        reply.setError(120, "not implemented");
        return true;
      }
      if (message != "PublishSessionMessage") return false;
      CORE::PropertyBag sessions;
      // Sends back into DesktopManager while still handling. This is why the journal lists the
      // nested ListSessions before the outer message.
      CORE::MessageHandler::SendMsg("DesktopManager", "ListSessions", CORE::PropertyBag(), sessions,
                                    kGenerousMs);
      reply.add("EVENT", request.get("EVENT"));
      reply.add("SESSIONCOUNT", sessions.get("SESSIONCOUNT"));
      return true;
    }

   private:
    XmlApiStandIn* owner_;
  };

  // Counts every message the worker receives, handled or not. It is atomic because work items
  // update it while the test thread reads it.
  std::atomic<int> messages{0};
};

// Removes the worker however the test ends, so that later tests find the name free.
class WorkerRegistration {
 public:
  WorkerRegistration(const char* name, CORE::WorkItemFactory factory, void* context) : name_(name) {
    CORE::Tellbus::System()->AddWorkerEx(factory, context, name, "test", 0, nullptr);
  }
  ~WorkerRegistration() { Remove(); }
  void Remove() const { CORE::Tellbus::System()->RemoveWorker(name_, /*wait=*/true); }

 private:
  const char* name_;
};

TEST_F(SimulatorTest, SendDeliversToWorkerAsTheAgent) {
  XmlApiStandIn xml_api;
  const WorkerRegistration registration("XmlApi", XmlApiStandIn::New, &xml_api);

  // The JSON true for PORTAL goes into the bag and comes back as true in the journal's request.
  const HttpResult sent = Call("POST", "/send", R"({"worker": "XmlApi",
      "message": "PublishSessionMessage", "bag": [["PORTAL", true], ["EVENT", "LOCKED"]]})");
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body["respType"], 0);
  EXPECT_EQ(sent.body["reply"], json::parse(R"([["EVENT", "LOCKED"], ["SESSIONCOUNT", "0"]])"));

  const HttpResult error = Call("POST", "/send", R"({"message": "Broken"})");
  EXPECT_EQ(error.body["respType"], 1);
  EXPECT_EQ(error.body["error"], json::parse(R"([120, "not implemented"])"));

  const HttpResult unhandled = Call("POST", "/send", R"({"message": "Other"})");
  EXPECT_EQ(unhandled.body["respType"], 2);
  // An unregistered worker gives respType 2, the same as an unhandled message, not an HTTP error.
  const HttpResult nobody = Call("POST", "/send", R"({"worker": "Nobody", "message": "Resume"})");
  EXPECT_EQ(nobody.body["respType"], 2);

  // Posted before the next send, so the worker has run it by the time that one is answered.
  const HttpResult posted = Call("POST", "/send", R"({"message": "Resume", "post": true})");
  EXPECT_EQ(posted.body["respType"], 0);
  EXPECT_EQ(posted.body["reply"], json::array());

  const HttpResult latin1 = Call("POST", "/send", R"({"message": "Latin1"})");
  EXPECT_EQ(latin1.status, 200) << "a reply that is not UTF-8 is still answered";
  // The invalid byte is replaced by U+FFFD.
  EXPECT_EQ(latin1.body["reply"][0][1], "caf\uFFFD");

  registration.Remove();
  EXPECT_EQ(xml_api.messages, 5);

  const json journal = Call("GET", "/journal").body;
  ASSERT_GE(journal.size(), 2u);
  EXPECT_EQ(journal[0]["message"], "ListSessions") << "the worker's own call comes first";
  // Messages sent through /send are recorded as coming from DesktopManager.
  EXPECT_EQ(journal[1]["from"], "DesktopManager");
  EXPECT_EQ(journal[1]["to"], "XmlApi");
  EXPECT_EQ(journal[1]["request"], json::parse(R"([["PORTAL", true], ["EVENT", "LOCKED"]])"));
  EXPECT_EQ(journal[1]["respType"], 0);
}

TEST_F(SimulatorTest, ClockMovesForward) {
  // Pins the platform clock, so that now and the advance can be compared exactly.
  platform::SetClockForTest(1700000000);
  EXPECT_EQ(Call("GET", "/clock").body, json::parse(R"({"now": 1700000000})"));
  const HttpResult moved = Call("POST", "/clock", R"({"advance": 3600})");
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body["now"], 1700003600);
  EXPECT_EQ(platform::Now(), 1700003600);
  // Puts the real clock back, so that later tests do not read the pinned time.
  platform::ResetClockForTest();
}

TEST(ControlAddressTest, OnlyLoopbackAccepted) {
  const struct {
    const char* text;
    const char* shown;  // null: refused
  } cases[] = {
      {"127.0.0.1:9427", "127.0.0.1:9427"},
      {"127.8.9.10:0", "127.8.9.10:0"},
      {"[::1]:80", "[::1]:80"},
      {"localhost:81", "127.0.0.1:81"},
      {"10.0.0.1:80", nullptr},
      {"0.0.0.0:80", nullptr},
      {"[::]:80", nullptr},
      {"[::ffff:127.0.0.1]:80", nullptr},
      {"example.test:80", nullptr},
      {"::1:80", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:8o", nullptr},
  };
  for (const auto& c : cases) {
    ControlAddress address;
    std::string error;
    const bool accepted = ParseControlAddress(c.text, &address, &error);
    EXPECT_EQ(accepted, c.shown != nullptr) << c.text;
    if (accepted && c.shown) {
      EXPECT_EQ(address.ToString(), c.shown);
    } else {
      // Every refusal quotes the text it was given.
      EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
  }
}

class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    // mkstemp replaces the XXXXXX with a unique suffix and creates the file, which the destructor
    // deletes again.
    char name[] = "/tmp/agentsim_scenario_XXXXXX";
    const int fd = mkstemp(name);
    path_ = name;
    const ssize_t written = ::write(fd, text.data(), text.size());
    EXPECT_EQ(written, static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SimulatorStartTest, RefusedStartsLeaveNothingRegistered) {
  // maxSessions is valid, but ports is an array where an object is required, so the read fails
  // partway through the document.
  const TempFile bad_scenario(R"({"maxSessions": 1, "startSession": {"ports": []}})");
  SimulatorOptions missing_file;
  missing_file.scenario_path = "/nonexistent/scenario.json";
  SimulatorOptions bad_member;
  bad_member.scenario_path = bad_scenario.path();

  const struct {
    SimulatorOptions options;
    const char* error;
  } cases[] = {
      {missing_file, "cannot be read"},
      {bad_member, "member 'startSession.ports' must be an object"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(Simulator::Start(c.options, &error), nullptr);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    // A failed Start must leave DesktopManager unregistered, or every later Start in the process
    // would be refused.
    EXPECT_FALSE(CORE::Tellbus::System()->IsWorkerInstalled("DesktopManager", 0));
  }
}

TEST(SimulatorStartTest, SecondSimulatorRefusedWithoutHarmingTheFirst) {
  std::string error;
  std::unique_ptr<Simulator> first = Simulator::Start(SimulatorOptions{}, &error);
  ASSERT_NE(first, nullptr) << error;
  // Without a control address no listener is opened and control_port() is 0.
  EXPECT_EQ(first->control_port(), 0) << "no control API unless asked for";

  // DesktopManager is already taken by the first simulator, so the second start is refused and the
  // error names that worker.
  EXPECT_EQ(Simulator::Start(SimulatorOptions{}, &error), nullptr);
  EXPECT_NE(error.find("DesktopManager"), std::string::npos) << error;

  CORE::PropertyBag reply;
  // The first simulator must still answer after the second was refused.
  EXPECT_EQ(CORE::MessageHandler::SendMsg("WinAuth", "GetAccountNames", CORE::PropertyBag(), reply,
                                          kGenerousMs),
            CORE::kRespHandled);
  first.reset();
  // Destroying the simulator removes its workers.
  EXPECT_FALSE(CORE::Tellbus::System()->IsWorkerInstalled("WinAuth", 0));
}

TEST(SimulatorStartTest, WinAuthOffLeavesTheWorkerToAnotherPlugIn) {
  std::string error;
  SimulatorOptions options;
  CORE::PropertyBag params;
  // ReadSimulatorOptions takes the winauth parameter from a property bag, as a plug-in's
  // parameters would arrive.
  params.add("winauth", "off");
  ASSERT_TRUE(ReadSimulatorOptions(params, &options, &error)) << error;
  std::unique_ptr<Simulator> simulator = Simulator::Start(options, &error);
  ASSERT_NE(simulator, nullptr) << error;
  EXPECT_TRUE(CORE::Tellbus::System()->IsWorkerInstalled("DesktopManager", 0));
  EXPECT_FALSE(CORE::Tellbus::System()->IsWorkerInstalled("WinAuth", 0));
}

TEST(SimulatorOptionsTest, WinAuthTakesOnlyOnOrOff) {
  const std::tuple<const char*, bool, bool> cases[] = {
      {"on", true, true}, {"off", true, false}, {"no", false, true}};
  // A refused value such as "no" leaves win_auth at its default of true.
  for (const auto& [text, accepted, win_auth] : cases) {
    CORE::PropertyBag params;
    params.add("winauth", text);
    SimulatorOptions options;
    std::string error;
    EXPECT_EQ(ReadSimulatorOptions(params, &options, &error), accepted) << text;
    EXPECT_EQ(options.win_auth, win_auth) << text;
  }
}

}  // namespace
}  // namespace agentsim
