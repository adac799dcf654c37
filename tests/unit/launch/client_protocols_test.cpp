/*
 * Checks two things. BuildProtocolList intersects the client's protocol names with the agent's and
 * renders the shared ones as `<protocols>` followed by `<protocol-match>`. GetClientProtocols
 * reads a request's supported-protocols list and remembers it per client session and per kind.
 * Each table case runs on a fresh memory registry, so its policy and setting values apply to that
 * case alone.
 */
#include "xmlapi/launch/client_protocols.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/launch_test_env.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;
using Names = std::vector<corestring>;

class ClientProtocolsTest : public LaunchTest {};

// One BuildProtocolList case. `what` labels the failure trace, `client` is the client's list,
// `agent` is the protocol list put in the agent's reply, and `expected` is the exact XML appended.
struct ProtocolCase {
  const char* what;
  Names client;
  std::vector<std::string> agent;
  const char* native_brisq_enabled;  // nullptr: not set
  const char* default_protocol;      // nullptr: not set
  const char* expected;
};

// With defaultProtocol unset, BRISQ is marked default whenever it is offered (cases one and
// three). With native support off ("0" or "false"), BRISQ is kept only when it is the client's
// sole name.
const ProtocolCase kProtocolCases[] = {
    {"a client listing only BRISQ gets it even with native support off",
     {"BRISQ"},
     {"BRISQ", "RDP"},
     "0",
     nullptr,
     "<protocols><protocol><name>BRISQ</name><is-default>true</is-default></protocol></protocols>"
     "<protocol-match>true</protocol-match>"},
    {"a client listing BRISQ and RDP gets only RDP with native support off",
     {"BRISQ", "RDP"},
     {"BRISQ", "RDP"},
     "false",
     nullptr,
     "<protocols><protocol><name>RDP</name></protocol></protocols>"
     "<protocol-match>true</protocol-match>"},
    {"with native support on both are offered, in the agent's order",
     {"RDP", "BRISQ"},
     {"BRISQ", "PCOIP", "RDP"},
     nullptr,
     nullptr,
     "<protocols><protocol><name>BRISQ</name><is-default>true</is-default></protocol>"
     "<protocol><name>RDP</name></protocol></protocols><protocol-match>true</protocol-match>"},
    {"a client listing BRISQ twice lists more than one protocol",
     {"BRISQ", "brisq"},
     {"BRISQ"},
     "0",
     nullptr,
     "<protocols></protocols><protocol-match>false</protocol-match>"},
    {"nothing in common still answers the elements",
     {"PCOIP"},
     {"BRISQ", "RDP"},
     nullptr,
     nullptr,
     "<protocols></protocols><protocol-match>false</protocol-match>"},
    {"names compare without case; the agent's spelling is shown",
     {"rdp", "Brisq"},
     {"brisq", "RDP"},
     nullptr,
     "Rdp",
     "<protocols><protocol><name>brisq</name></protocol>"
     "<protocol><name>RDP</name><is-default>true</is-default></protocol></protocols>"
     "<protocol-match>true</protocol-match>"},
    {"a name the client lists twice gives two elements",
     {"RDP", "rdp"},
     {"RDP"},
     nullptr,
     nullptr,
     "<protocols><protocol><name>RDP</name></protocol><protocol><name>RDP</name></protocol>"
     "</protocols><protocol-match>true</protocol-match>"},
    {"agent names are escaped",
     {"r&d"},
     {"R&D"},
     nullptr,
     nullptr,
     "<protocols><protocol><name>R&amp;D</name></protocol></protocols>"
     "<protocol-match>true</protocol-match>"},
    {"an agent entry without a name matches no client entry without one",
     {""},
     {""},
     nullptr,
     nullptr,
     "<protocols></protocols><protocol-match>false</protocol-match>"},
};

TEST_F(ClientProtocolsTest, CommonProtocols) {
  for (const ProtocolCase& c : kProtocolCases) {
    SCOPED_TRACE(c.what);
    // Replacing the registry before each case keeps a previous case's nativeBrisqEnabled or
    // defaultProtocol from leaking in.
    platform::SetRegistry(platform::NewMemoryRegistry());
    if (c.native_brisq_enabled != nullptr) SetPolicy("nativeBrisqEnabled", c.native_brisq_enabled);
    if (c.default_protocol != nullptr) SetSetting("defaultProtocol", c.default_protocol);
    // AgentReply().Protocols builds the agent reply whose bag supplies the agent-side names and
    // their spelling.
    EXPECT_EQ(BuildProtocolList(c.client, AgentReply().Protocols(c.agent).bag()), c.expected);
  }
}

// With no defaultProtocol set, withholding BRISQ is logged at ERROR. The TRACE line records the
// raw policy value "0".
TEST_F(ClientProtocolsTest, WithheldBrisqIsLoggedAsAnErrorOnlyWhenItIsTheDefault) {
  SetSetting("nativeBrisqEnabled", "0");
  const AgentReply agent = AgentReply().Protocols({"BRISQ", "RDP"});
  {
    LogCapture log;
    BuildProtocolList({"BRISQ", "RDP"}, agent.bag());
    EXPECT_TRUE(LoggedAt(log.Text(), "TRACE", "Enable native client support for BRISQ: 0"));
    EXPECT_TRUE(
        LoggedAt(log.Text(), "ERROR",
                 "The default protocol is set to Brisq but native client support is disabled"));
  }
  // Naming RDP as the default makes the withheld BRISQ no longer the default, so the error text
  // must be absent.
  SetSetting("defaultProtocol", "RDP");
  LogCapture log;
  BuildProtocolList({"BRISQ", "RDP"}, agent.bag());
  EXPECT_FALSE(log.Contains("native client support is disabled"));
}

// Wraps `protocols` in the desktops/supported-protocols envelope and parses it as the handler's
// request bag.
CORE::PropertyBag Supported(const std::string& protocols) {
  return RequestBag("<desktops><supported-protocols>" + protocols +
                    "</supported-protocols></desktops>");
}

TEST_F(ClientProtocolsTest, ListedProtocolsAreRememberedPerClientSessionAndKind) {
  const int id = SignIn();
  const CORE::PropertyBag none;
  // Before any list has been remembered, the fallback is a list holding only RDP.
  EXPECT_EQ(GetClientProtocols(none, false, id), Names{"RDP"}) << "nothing remembered yet";

  const CORE::PropertyBag listed =
      Supported("<protocol><name>PCOIP</name></protocol><protocol><name>RDP</name></protocol>");
  EXPECT_EQ(GetClientProtocols(listed, false, id), (Names{"PCOIP", "RDP"}));
  // An empty bag means "no list in this request", so the list remembered for this session and kind
  // is returned.
  EXPECT_EQ(GetClientProtocols(none, false, id), (Names{"PCOIP", "RDP"}));

  // The bool selects the kind. The application list (true) is stored apart from the desktop list
  // (false) set just above.
  EXPECT_EQ(GetClientProtocols(none, true, id), Names{"RDP"}) << "applications remember apart";
  EXPECT_EQ(GetClientProtocols(Supported("<protocol><name>BRISQ</name></protocol>"), true, id),
            Names{"BRISQ"});
  EXPECT_EQ(GetClientProtocols(none, false, id), (Names{"PCOIP", "RDP"}));
  EXPECT_EQ(GetClientProtocols(none, true, id), Names{"BRISQ"});

  // A second signed-in session starts with nothing remembered and so also gets the RDP fallback.
  EXPECT_EQ(GetClientProtocols(none, false, SignIn(kOtherUser)), Names{"RDP"})
      << "another client session remembers its own";
}

TEST_F(ClientProtocolsTest, AProtocolEntryWithoutANameGivesAnEmptyName) {
  const int id = SignIn();
  // Each `<protocol>` contributes one entry. One with no `<name>` child (empty, or holding only
  // `<version>`) yields "", and order is kept.
  EXPECT_EQ(GetClientProtocols(Supported("<protocol><name>RDP</name></protocol><protocol/>"
                                         "<protocol><version>2</version></protocol>"),
                               false, id),
            (Names{"RDP", "", ""}));
  EXPECT_EQ(GetClientProtocols(CORE::PropertyBag(), false, id), (Names{"RDP", "", ""}));
}

// An explicitly empty supported-protocols element stores an empty list. It does not fall back to
// RDP, and later empty bags return that empty list.
TEST_F(ClientProtocolsTest, AnEmptyListReplacesTheRememberedOne) {
  const int id = SignIn();
  GetClientProtocols(Supported("<protocol><name>PCOIP</name></protocol>"), false, id);
  EXPECT_EQ(
      GetClientProtocols(RequestBag("<desktops><supported-protocols/></desktops>"), false, id),
      Names{});
  EXPECT_EQ(GetClientProtocols(CORE::PropertyBag(), false, id), Names{});
}

}  // namespace
}  // namespace xmlapi::testing
