// The texts the first sign-in screen is built from: the disclaimer and the client configuration.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/unit/auth/config_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/auth/client_configuration.h"
#include "xmlapi/auth/disclaimer.h"

namespace xmlapi {
namespace {

using testing::PluginValue;
using testing::PolicyValue;
using testing::WriteText;
using Values = std::vector<std::pair<std::string, std::string>>;

// Group policy legal notice, tried after the disclaimer's own text.
constexpr const char* kGroupPolicyNotice =
    "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\LegalNoticeText";
// Local legal notice, the last source tried before the default text.
constexpr const char* kLocalNotice =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\LegalNoticeText";

// The tests rerun SetUp at the top of each case so that every case starts from the fixture's
// starting state.
class SignInTextsTest : public testing::ConfigTest {};

// The disclaimer is off unless disclaimerEnabled is set in the plugin or the policy copy; "TRUE"
// and "1" also count. Then own text, group notice and local notice are tried in turn, and a text
// needs at least two characters. So "x" is passed over for the group notice, and a lone space is
// passed over for the local notice.
TEST_F(SignInTextsTest, DisclaimerTextComesFromTheFirstSourceThatHasOne) {
  struct Case {
    const char* what;
    Values values;
    std::string text;
  };
  const Case cases[] = {
      {"disabled by default", {{PluginValue("disclaimerText"), "Welcome"}}, ""},
      {"disabled explicitly",
       {{PluginValue("disclaimerEnabled"), "false"}, {kLocalNotice, "Local notice"}},
       ""},
      {"own text first",
       {{PluginValue("disclaimerEnabled"), "TRUE"},
        {PluginValue("disclaimerText"), "Own text"},
        {kGroupPolicyNotice, "Group notice"}},
       "Own text"},
      {"enabled through the policy copy",
       {{PolicyValue("disclaimerEnabled"), "1"}, {PluginValue("disclaimerText"), "Own text"}},
       "Own text"},
      {"a one-character text does not count",
       {{PluginValue("disclaimerEnabled"), "true"},
        {PluginValue("disclaimerText"), "x"},
        {kGroupPolicyNotice, "Group notice"},
        {kLocalNotice, "Local notice"}},
       "Group notice"},
      {"local notice last",
       {{PluginValue("disclaimerEnabled"), "true"},
        {kGroupPolicyNotice, " "},
        {kLocalNotice, "Local notice"}},
       "Local notice"},
      {"two characters are enough",
       {{PluginValue("disclaimerEnabled"), "true"}, {PluginValue("disclaimerText"), "Hi"}},
       "Hi"},
      {"nothing anywhere",
       {{PluginValue("disclaimerEnabled"), "true"}},
       "[Default disclaimer text]"},
  };
  for (const Case& c : cases) {
    SetUp();
    // Writes every value of the case into the registry before the disclaimer is read.
    for (const auto& [path, text] : c.values) WriteText(path, text);
    EXPECT_EQ(getDisclaimerText(), c.text) << c.what;
  }
}

// The log line for a found source carries the text and its length: "Authorised use only" is 19
// characters.
TEST_F(SignInTextsTest, DisclaimerSourcesAreLogged) {
  testing::LogCapture log;
  WriteText(PluginValue("disclaimerEnabled"), "true");
  getDisclaimerText();
  EXPECT_TRUE(log.Contains("disclaimerEnabled, but no disclaimerText or LegalNoticeText found"));
  WriteText(kGroupPolicyNotice, "Authorised use only");
  getDisclaimerText();
  EXPECT_TRUE(log.Contains("Group Policy LegalNoticeText=Authorised use only (19)"));
}

// Each value under ClientConfig is split into name and value at its first equals sign. Params come
// out ordered by registry value name, so "A" precedes "b" whatever the parameter names. A policy
// key with values replaces the plain key entirely.
TEST_F(SignInTextsTest, ClientConfigurationKeepsWellFormedValuesInNameOrder) {
  const std::string plain = PluginValue("ClientConfig\\");
  const std::string policy = PolicyValue("ClientConfig\\");
  // Builds the expected param element for one name and value, unescaped, so cases with special
  // characters write the escapes themselves.
  const auto param = [](const std::string& name, const std::string& value) {
    return "<param><name>" + name + "</name><values><value>" + value + "</value></values></param>";
  };
  const auto element = [](const std::string& params) {
    return "<client-configuration><params>" + params + "</params></client-configuration>";
  };
  struct Case {
    const char* what;
    Values values;
    std::string element;
  };
  const Case cases[] = {
      {"none", {}, ""},
      {"ordered by value name, not by parameter",
       {{plain + "b", "zoom=2"}, {plain + "A", "yank=1"}, {plain + "c", "audio=off"}},
       element(param("yank", "1") + param("zoom", "2") + param("audio", "off"))},
      {"split at the first equals sign; texts escaped",
       {{plain + "1", "filter=a=b&c"}, {plain + "2", "<x>=\"y\""}},
       element(param("filter", "a=b&amp;c") + param("&lt;x&gt;", "&quot;y&quot;"))},
      {"a value without a name, a value or an equals sign is left out",
       {{plain + "1", "empty="},
        {plain + "2", "=orphan"},
        {plain + "3", "plain"},
        {plain + "4", "kept=yes"}},
       element(param("kept", "yes"))},
      {"all left out gives no element", {{plain + "1", "empty="}, {plain + "2", "="}}, ""},
      {"the policy key replaces the plain key whole",
       {{plain + "1", "fromPlain=1"}, {policy + "9", "fromPolicy=1"}},
       element(param("fromPolicy", "1"))},
      {"a policy key without values leaves the plain key in force",
       {{plain + "1", "fromPlain=1"}, {policy + "Sub\\x", "hidden=1"}},
       element(param("fromPlain", "1"))},
  };
  // An empty string means no client-configuration element is produced at all.
  for (const Case& c : cases) {
    SetUp();
    for (const auto& [path, text] : c.values) WriteText(path, text);
    EXPECT_EQ(buildClientConfiguration(), c.element) << c.what;
  }
}

// A DWORD value under ClientConfig is not a name=value text, so only the string value t becomes a
// param.
TEST_F(SignInTextsTest, ClientConfigurationLeavesOutValuesThatAreNotPairs) {
  ASSERT_EQ(platform::Registry().SetValue(
                "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\ClientConfig", "n",
                platform::RegValue::Dword("n", 5)),
            0u);
  WriteText(PluginValue("ClientConfig\\t"), "timeout=5");
  EXPECT_EQ(buildClientConfiguration(),
            "<client-configuration><params><param><name>timeout</name><values><value>5</value>"
            "</values></param></params></client-configuration>");
}

}  // namespace
}  // namespace xmlapi
