/*
 * Tests that build the remote application list from allow-list registry values, from a fake
 * agent's answers about executables and icons, and from the types the client says it supports.
 * SetUp marks the machine as a session host, writes the broker GUID, signs in a session whose
 * token groups hold kUser, and installs StandardFiles as the agent's answers. List wraps the given
 * types in an applications request and runs BuildApplicationList for one session with an agent
 * reply offering BRISQ and RDP. Each list replaces that session's fetchable icon hashes, which the
 * tests read back through SessionHasIconHash. The last tests cover GetLaunchItems and the map
 * between app keys and generated DNs.
 */
#include "xmlapi/launch/application_list.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/launch/launch_test_env.h"
#include "xmlapi/launch/application_ids.h"
#include "xmlapi/launch/entitlement.h"
#include "xmlapi/launch/launch_items.h"
#include "xmlapi/sessions/icon_resource_names.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {
namespace {

// Registry prefix of the allow list; Publish appends the app key, so each application is a subkey
// under it.
const std::string kApplications =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Terminal Server\\TSAppAllowList\\"
    "Applications\\";
// Descriptors naming kUser or kOtherUser; since the fixture signs in as kUser, the cases show
// kAllowUser leaves an application listed and kAllowOther leaves it out.
const std::string kAllowUser = std::string("D:(A;;GA;;;") + kUser + ")";
const std::string kAllowOther = std::string("D:(A;;GA;;;") + kOtherUser + ")";
constexpr const char* kBrokerGuid = "5B1E6C1A-0C55-4F43-9A41-3C0C7F3A2D11";
// The client fragment List sends by default: the remote type with RDP as its only protocol.
constexpr const char* kRemoteType =
    "<supported-types><type><name>remote</name><supported-protocols><protocol><name>RDP</name>"
    "</protocol></supported-protocols></type></supported-types>";
// The protocols tail every listed application carries when the client asks for RDP and the agent
// reply offers BRISQ and RDP.
constexpr const char* kRdpProtocols =
    "<protocols><protocol><name>RDP</name></protocol></protocols>"
    "<protocol-match>true</protocol-match>";

// One icon as the agent reports it; the hash becomes the resource name, so hash calc32 is served
// as /broker/resources/icon/calc32.png.
struct Icon {
  std::string width, height, hash;
};
struct Extension {
  std::string value, friendly_name;
};
// What the agent reports for an executable path; its extensions appear as registered file types
// only when fileAppLaunchEnabled is set.
struct KnownExecutable {
  std::string version, publisher;
  std::vector<Extension> extensions;
};

// The agent's view of the machine's files: the executables it can describe and the icons it can
// extract. Anything else is answered with "file not found".
struct AgentFiles {
  // Keyed by the exact path string the request carries, case included, so "C:\Icons\calc.EXE" and
  // "C:\Icons\calc.exe" are different keys.
  std::map<std::string, KnownExecutable> executables;
  std::map<std::string, std::vector<Icon>> icons;

  // The responders capture copies of both maps, so later edits to this object reach the fake only
  // after Install is called again.
  void Install() const {
    FakeDesktopManager::SetResponder(
        "ListApplications",
        [executables = executables](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
          auto it = executables.find(request.get("APPEXECUTABLE"));
          if (it == executables.end()) {
            // An unknown path is answered with error code 2 and still counts as handled by
            // returning true; a responder returning false means unhandled.
            reply.setError(2, "not found");
            return true;
          }
          CORE::PropertyBag extensions;
          for (const Extension& extension : it->second.extensions) {
            CORE::PropertyBag entry;
            entry.add("VALUE", extension.value);
            entry.add("FRIENDLYNAME", extension.friendly_name);
            extensions.addBag("EXTENSION", entry);
          }
          CORE::PropertyBag description;
          description.add("APPVERSION", it->second.version);
          description.add("APPPUBLISHER", it->second.publisher);
          description.add("APPEXECUTABLE", it->first);
          description.addBag("REGISTERED-EXTENSIONS", extensions);
          // The reply nests the extensions inside the description, and the description under
          // APPLICATION.
          reply.addBag("APPLICATION", description);
          return true;
        });
    FakeDesktopManager::SetResponder(
        "GetIconsForFile",
        [icons = icons](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
          auto it = icons.find(request.get("PATH"));
          if (it == icons.end()) {
            reply.setError(2, "not found");
            return true;
          }
          // Icons are added in vector order, and the expected lists keep that order: calc32 before
          // calc16.
          for (const Icon& icon : it->second) {
            CORE::PropertyBag entry;
            entry.add("width", icon.width);
            entry.add("height", icon.height);
            entry.add("iconhash", icon.hash);
            reply.addBag("icon", entry);
          }
          return true;
        });
  }
};

// calc.exe with a version, a publisher containing "&" and an extension name containing "<" and
// ">", to check escaping; its two icons; and a separate icon file, in capitals, with one 48-pixel
// icon.
AgentFiles StandardFiles() {
  AgentFiles files;
  files.executables["C:\\Apps\\calc.exe"] = {
      "10.0.1", "Example & Sons", {{".txt", "Text"}, {".log", "Log <file>"}}};
  files.icons["C:\\Apps\\calc.exe"] = {{"32", "32", "calc32"}, {"16", "16", "calc16"}};
  files.icons["C:\\Icons\\calc.EXE"] = {{"48", "48", "calc48"}};
  return files;
}

// Replaces the generated identifier, which the identifier map tests check, by "ID".
std::string WithoutId(const std::string& element) {
  // The pattern matches only an id with no nested tags, so the rest of the element is compared
  // exactly.
  return std::regex_replace(element, std::regex("<id>[^<]*</id>"), "<id>ID</id>");
}

class ApplicationListTest : public LaunchTest {
 protected:
  void SetUp() override {
    LaunchTest::SetUp();
    SetMachineFact("RemoteDesktopSessionHost", "true");
    // Called after setting the fact, so the session-host check reads the new value.
    ResetRemoteDesktopSessionHostForTest();
    Write(std::string(kXmlApiKey) + "\\Computer Settings\\AGENT01", "BrokerGUID", kBrokerGuid);
    // Lets an IconPath of %XMLAPI_TEST_ICONS%\calc.EXE expand to C:\Icons\calc.EXE, the key
    // StandardFiles has icons for.
    setenv("XMLAPI_TEST_ICONS", "C:\\Icons", 1);
    user_ = SignInWithGroups(kUser);
    StandardFiles().Install();
  }
  void TearDown() override {
    unsetenv("XMLAPI_TEST_ICONS");
    ResetRemoteDesktopSessionHostForTest();
    LaunchTest::TearDown();
  }

  // A signed-in client session whose token groups hold `sid`, as entitlement reads them.
  static int SignInWithGroups(const char* sid) {
    int id = SignIn(sid);
    auto token = std::make_shared<platform::Token>();
    token->user_sid = sid;
    SessionSetTokenGroups(id, token);
    return id;
  }

  // Writes each pair as a value of the app's subkey; calls for the same key add to or overwrite
  // values already there.
  static void Publish(const std::string& app_key, const Fields& values) {
    for (const auto& [name, value] : values) Write(kApplications + app_key, name, value);
  }

  // A negative session_id means the fixture's session; the response is empty when no list is
  // built.
  std::string List(const std::string& applications = kRemoteType, int session_id = -1) {
    CORE::PropertyBag bag = RequestBag("<applications>" + applications + "</applications>");
    CORE::corestring response;
    BuildApplicationList(bag, response, session_id < 0 ? user_ : session_id,
                         AgentReply().Protocols({"BRISQ", "RDP"}).bag());
    return response;
  }

  // Holds kNoSession until SetUp signs in.
  int user_ = kNoSession;
};

struct PublishingCase {
  const char* name;
  Fields values;                              // the application's values in the allow list
  bool file_types = false;                    // fileAppLaunchEnabled
  std::string element;                        // "" when the application is not listed
  std::vector<std::string> icon_hashes = {};  // the icons the client may fetch afterwards
};

TEST_F(ApplicationListTest, ListsWhatThePublishingDataAllows) {
  const Fields entitled = {{"ShowInTSWA", "1"}, {"SecurityDescriptor", kAllowUser}};
  // Appends extra values to the pair that makes an application shown and entitled for kUser.
  auto with = [&](Fields more) {
    Fields all = entitled;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // The expected start of the calc element once WithoutId has replaced the identifier; "&" in the
  // name and publisher comes out as "&amp;".
  const std::string calc_head =
      std::string("<application><id>ID</id><origin-id>") + kBrokerGuid +
      "</origin-id><name>Calc &amp; Co</name><type>remote</type><version>10.0.1</version>"
      "<publisher>Example &amp; Sons</publisher><launch-path>C:\\Apps\\calc.exe</launch-path>";
  const std::string exe_icons =
      "<icons><icon><path>/broker/resources/icon/calc32.png</path><width>32</width>"
      "<height>32</height></icon><icon><path>/broker/resources/icon/calc16.png</path>"
      "<width>16</width><height>16</height></icon></icons>";
  const std::string icon_file_icons =
      "<icons><icon><path>/broker/resources/icon/calc48.png</path><width>48</width>"
      "<height>48</height></icon></icons>";
  // Both extensions appear in the agent's order, with "<" and ">" escaped in the display name.
  const std::string file_types =
      "<registered-file-types><file-extension><name>.txt</name><display-name>Text</display-name>"
      "</file-extension><file-extension><name>.log</name><display-name>Log &lt;file&gt;"
      "</display-name></file-extension></registered-file-types>";
  const Fields calc = {{"Name", "Calc & Co"}, {"Path", "C:\\Apps\\calc.exe"}};

  // The case without Name or Path makes the agent miss, so the defaults Unknown and RDS Host
  // Remote App show and no icons element appears; "hidden" lacks ShowInTSWA, and "denied" carries
  // the other user's descriptor.
  const PublishingCase cases[] = {
      {"entitled, icons from the executable",
       with(calc),
       false,
       calc_head + exe_icons + kRdpProtocols + "</application>",
       {"calc32", "calc16"}},
      {"several file types", with(calc), true,
       calc_head + file_types + exe_icons + kRdpProtocols + "</application>"},
      {"icon file that is an executable, in capitals",
       with({{"Name", "Calc & Co"},
             {"Path", "C:\\Apps\\calc.exe"},
             {"IconPath", "%XMLAPI_TEST_ICONS%\\calc.EXE"}}),
       false,
       calc_head + icon_file_icons + kRdpProtocols + "</application>",
       {"calc48"}},
      {"icon file that is not an executable",
       with({{"Name", "Calc & Co"},
             {"Path", "C:\\Apps\\calc.exe"},
             {"IconPath", "C:\\Icons\\calc.ico"}}),
       false,
       calc_head + exe_icons + kRdpProtocols + "</application>",
       {"calc32", "calc16"}},
      {"missing values, unknown to the agent", entitled, true,
       std::string("<application><id>ID</id><origin-id>") + kBrokerGuid +
           "</origin-id><name>Unknown</name><type>remote</type><version>Unknown</version>"
           "<publisher>RDS Host Remote App</publisher><launch-path>Unknown</launch-path>"
           "<registered-file-types></registered-file-types>" +
           kRdpProtocols + "</application>"},
      {"hidden from the portal", {{"Name", "Calc"}, {"Path", "C:\\Apps\\calc.exe"}}, false, ""},
      {"denied by its descriptor",
       {{"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}, {"SecurityDescriptor", kAllowOther}},
       false,
       ""},
  };
  for (const PublishingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each case drops the earlier case's values and settings, which is why
    // the broker GUID, computer name and role fact are written again.
    platform::SetRegistry(platform::NewMemoryRegistry());
    Write(std::string(kXmlApiKey) + "\\Computer Settings\\AGENT01", "BrokerGUID", kBrokerGuid);
    SetMachineFact("ComputerName", "AGENT01");
    SetMachineFact("RemoteDesktopSessionHost", "true");
    if (c.file_types) SetSetting("fileAppLaunchEnabled", "true");
    Publish("calc", c.values);
    // A hash present before the list must be gone afterwards, also in the cases that list nothing.
    SessionAddIconHash(user_, "stale");

    EXPECT_EQ(WithoutId(List()), c.element);
    EXPECT_FALSE(SessionHasIconHash(user_, "stale")) << "each list replaces the fetchable icons";
    for (const std::string& hash : c.icon_hashes) EXPECT_TRUE(SessionHasIconHash(user_, hash));
  }
}

TEST_F(ApplicationListTest, OnlyClientsOfRemoteApplicationsGetAList) {
  Publish("calc", {{"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  SessionAddIconHash(user_, "kept");
  // Neither request names a "remote" type: the second is capitalized and its name is matched
  // exactly.
  EXPECT_EQ(List(""), "");
  EXPECT_EQ(List("<supported-types><type><name>Remote</name></type></supported-types>"), "");
  EXPECT_TRUE(SessionHasIconHash(user_, "kept")) << "no list, no change to the icons";
  // No list means the agent is not asked about any executable.
  EXPECT_TRUE(FakeDesktopManager::RequestsOf("ListApplications").empty());

  // The first "remote" type decides; without protocols of its own the remembered ones count.
  const std::string listed = List(
      "<supported-types><type><name>local</name></type><type><name>remote</name>"
      "<supported-protocols><protocol><name>BRISQ</name></protocol></supported-protocols>"
      "</type></supported-types>");
  EXPECT_EQ(Element(listed, "protocols"),
            "<protocols><protocol><name>BRISQ</name><is-default>true</is-default></protocol>"
            "</protocols>");
  // A remote type without protocols of its own gets the protocols of the previous request.
  EXPECT_EQ(Element(List("<supported-types><type><name>remote</name></type></supported-types>"),
                    "protocols"),
            Element(listed, "protocols"));
}

// Calc is listed before Zed and Hidden is absent; the agent receives each path exactly as stored.
TEST_F(ApplicationListTest, ApplicationsInRegistryOrderWithTheirExecutablesAsStored) {
  Publish("Zed", {{"Name", "Zed"}, {"Path", "%ProgramFiles%\\zed.exe"}, {"ShowInTSWA", "true"}});
  Publish("calc", {{"Name", "Calc"}, {"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  Publish("hidden", {{"Name", "Hidden"}, {"Path", "C:\\Apps\\hidden.exe"}});
  const std::string listed = List();
  EXPECT_LT(listed.find("<name>Calc</name>"), listed.find("<name>Zed</name>"));
  EXPECT_EQ(listed.find("Hidden"), std::string::npos);

  std::vector<std::string> asked;
  for (const CORE::PropertyBag& request : FakeDesktopManager::RequestsOf("ListApplications")) {
    asked.push_back(request.get("APPEXECUTABLE"));
  }
  // Hidden's executable is never asked for, and Zed's environment variable reaches the agent
  // unexpanded.
  EXPECT_EQ(asked, (std::vector<std::string>{"C:\\Apps\\calc.exe", "%ProgramFiles%\\zed.exe"}));
}

TEST_F(ApplicationListTest, WithoutTheSessionHostRoleNothingIsListed) {
  Publish("calc", {{"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  SetMachineFact("RemoteDesktopSessionHost", "false");
  ResetRemoteDesktopSessionHostForTest();
  EXPECT_EQ(List(), "");
}

// Both responders return false, so the agent leaves the request unhandled.
TEST_F(ApplicationListTest, AnAgentThatDoesNotAnswerLeavesDefaultsAndNoIcons) {
  Publish("calc", {{"Name", "Calc"}, {"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  auto not_handled = [](const CORE::PropertyBag&, CORE::PropertyBag&) { return false; };
  FakeDesktopManager::SetResponder("ListApplications", not_handled);
  FakeDesktopManager::SetResponder("GetIconsForFile", not_handled);
  const std::string listed = WithoutId(List());
  // The name comes from the registry, while version and launch path fall back to Unknown; there is
  // no icons element and, with the setting off, no file types.
  EXPECT_EQ(listed, std::string("<application><id>ID</id><origin-id>") + kBrokerGuid +
                        "</origin-id><name>Calc</name><type>remote</type><version>Unknown"
                        "</version><publisher>RDS Host Remote App</publisher><launch-path>Unknown"
                        "</launch-path>" +
                        kRdpProtocols + "</application>");
}

TEST_F(ApplicationListTest, TheLatestListDecidesWhichIconsTheClientMayFetch) {
  Publish("calc", {{"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  List();
  EXPECT_TRUE(SessionHasIconHash(user_, "calc32"));
  EXPECT_EQ(FindIconHashOfResource("/broker/resources/icon/calc32.png"), "calc32");

  // Adds an IconPath to the already published key; StandardFiles has no icons for this lower-case
  // path, so they are installed just below.
  Write(kApplications + "calc", "IconPath", "C:\\Icons\\calc.exe");
  AgentFiles files = StandardFiles();
  files.icons["C:\\Icons\\calc.exe"] = {{"48", "48", "calc48"}};
  files.Install();
  List();
  EXPECT_TRUE(SessionHasIconHash(user_, "calc48"));
  EXPECT_FALSE(SessionHasIconHash(user_, "calc32"));
  // The name stays known to the process: another client may still hold it.
  EXPECT_EQ(FindIconHashOfResource("/broker/resources/icon/calc32.png"), "calc32");

  // Another client's list does not change this client's icons.
  const int other = SignInWithGroups(kUser);
  // Installed after the second session signs in, so only its list can pick up calc64.
  files.icons["C:\\Icons\\calc.exe"] = {{"64", "64", "calc64"}};
  files.Install();
  List(kRemoteType, other);
  EXPECT_TRUE(SessionHasIconHash(other, "calc64"));
  EXPECT_FALSE(SessionHasIconHash(user_, "calc64"));
  EXPECT_TRUE(SessionHasIconHash(user_, "calc48"));
}

// Trace lines follow each app key, entitlement and agent bag; debug lines give each icon's size as
// height then width.
TEST_F(ApplicationListTest, LogLines) {
  Publish("calc", {{"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  Publish("hidden", {{"Path", "C:\\Apps\\hidden.exe"}});
  LogCapture log;
  List();
  const std::string text = log.Text();
  EXPECT_TRUE(LoggedAt(text, "TRACE", "App key is calc"));
  EXPECT_TRUE(LoggedAt(text, "TRACE", "App key is hidden"));
  EXPECT_TRUE(LoggedAt(text, "TRACE", "User is entitled to calc"));
  EXPECT_FALSE(LoggedAt(text, "TRACE", "User is entitled to hidden"));
  EXPECT_TRUE(LoggedAt(text, "TRACE", "ListApplications request bag:"));
  // The request bag is logged with its values quoted.
  EXPECT_TRUE(log.Contains("APPEXECUTABLE = \"C:\\Apps\\calc.exe\""));
  EXPECT_TRUE(LoggedAt(text, "TRACE", "ListApplications response bag:"));
  EXPECT_TRUE(LoggedAt(text, "TRACE", "GetIconsForFile response bag:"));
  EXPECT_TRUE(LoggedAt(text, "DEBUG", "Icon 1 is 32H x 32W"));
  EXPECT_TRUE(LoggedAt(text, "DEBUG", "Icon 2 is 16H x 16W"));
}

// GetLaunchItems lists applications while they are enabled, and only the empty applications
// element once apps_enabled is false.
TEST_F(ApplicationListTest, GetLaunchItemsListsApplicationsOnlyWhenEnabled) {
  Publish("calc", {{"Name", "Calc"}, {"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  // The agent reply GetLaunchItems uses, in place of the one List passes directly.
  FakeDesktopManager::SetListSessionsReply(AgentReply().Protocols({"RDP"}).bag());
  const std::string request = std::string("<get-launch-items><applications>") + kRemoteType +
                              "</applications>" + "</get-launch-items>";
  const std::string listed = RunHandler(GetLaunchItems, request, user_);
  // The list must start the response, and each id is a generated DN beginning "cn=".
  EXPECT_EQ(listed.rfind("<launch-items><applications><application><id>cn=", 0), 0u) << listed;
  EXPECT_NE(listed.find("</application></applications><result>ok</result></launch-items>"),
            std::string::npos)
      << listed;

  ProcessSettings settings;
  settings.apps_enabled = false;
  SetSettings(settings);
  EXPECT_EQ(RunHandler(GetLaunchItems, request, user_),
            "<launch-items><applications></applications><result>ok</result></launch-items>");
}

// The identifier map.

TEST_F(ApplicationListTest, IdentifiersAreStableForTheLifeOfTheProcess) {
  // The DN holds 32 upper-case hex digits and is the same for every later lookup in the process.
  const CORE::corestring calc = GetApplicationDn("IdCalc");
  EXPECT_TRUE(std::regex_match(
      calc, std::regex("cn=[0-9A-F]{32},OU=Applications,DC=vdi,DC=dakmere,DC=int")))
      << calc;
  EXPECT_EQ(GetApplicationDn("IdCalc"), calc);
  EXPECT_EQ(GetApplicationDn("idcalc"), calc) << "app keys are registry names: case is ignored";
  EXPECT_NE(GetApplicationDn("IdNotes"), calc);
  EXPECT_EQ(GetApplicationKey(calc), "IdCalc");
  EXPECT_EQ(GetApplicationKey(GetApplicationDn("IdNotes")), "IdNotes");
  // A well-formed DN that was never issued maps to an empty key.
  EXPECT_EQ(GetApplicationKey("cn=00000000000000000000000000000000,OU=Applications,DC=vdi,"
                              "DC=dakmere,DC=int"),
            "");
  EXPECT_EQ(GetApplicationKey(std::string(calc).replace(0, 2, "CN")), "")
      << "identifiers are compared exactly";

  // Every list, for every client, names the application the same way.
  Publish("IdCalc", {{"Path", "C:\\Apps\\calc.exe"}, {"ShowInTSWA", "1"}});
  EXPECT_EQ(Element(List(), "id"), "<id>" + calc + "</id>");
  // A second session gets the same identifier as the first.
  EXPECT_EQ(Element(List(kRemoteType, SignInWithGroups(kUser)), "id"), "<id>" + calc + "</id>");
}

// Eight threads race on the first lookup of one key; each must get the same DN, and that DN must
// map back to the key.
TEST_F(ApplicationListTest, ConcurrentFirstLookUpsShareOneIdentifier) {
  std::vector<std::string> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = GetApplicationDn("IdRace"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& dn : seen) EXPECT_EQ(dn, seen.front());
  EXPECT_EQ(GetApplicationKey(seen.front()), "IdRace");
}

}  // namespace
}  // namespace xmlapi::testing
