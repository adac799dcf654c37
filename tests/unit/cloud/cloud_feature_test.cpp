/*
 * Checks how IsEntraAuthEnabled combines the machine's cloud join, a device nonce probe, the
 * plug-in switch (set directly or by policy) and the agent switch, each picked by a flag in the
 * first argument. A counting probe replaces the nonce check, so tests can see whether and how
 * often it ran. Conditions found true are remembered across calls. Passing true as the second
 * argument checks them again instead of using what was remembered. Settings are written with
 * WriteText before each call.
 */
#include "xmlapi/cloud/cloud_feature.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "platform/cloud_authority.h"
#include "tests/unit/auth/config_test_env.h"

namespace xmlapi {
namespace {

using testing::WriteText;

constexpr const char* kAgentSwitch =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\RdsAadAuthEnabled";

// Read by the probe, which takes no arguments. SetUp resets both values.
std::atomic<int> g_nonce_asked{0};
std::atomic<bool> g_nonce_available{true};

bool CountingNonceProbe() {
  ++g_nonce_asked;
  return g_nonce_available.load();
}

class CloudFeatureTest : public testing::ConfigTest {
 protected:
  void SetUp() override {
    ConfigTest::SetUp();
    g_nonce_asked = 0;
    g_nonce_available = true;
    // Swaps in the counting probe. The last test passes nullptr so that the nonce comes through
    // the cloud authority instead.
    SetDeviceNonceProbeForTest(CountingNonceProbe);
  }

  static void JoinTheCloud() {
    // A non-empty CloudDeviceId counts as joined; writing an empty one leaves the cloud.
    WriteText(std::string(platform::kMachineFactsKey) + "\\CloudDeviceId",
              "6f1c1a52-1d7e-4d83-9bde-0b7b0e0f3a11");
  }
};

TEST_F(CloudFeatureTest, AllFourConditionsMustHold) {
  const std::string xmlapi_switch = testing::PluginValue("RdsAadAuthEnabled");
  struct Case {
    const char* what;
    bool joined;
    bool nonce;
    std::vector<std::pair<std::string, std::string>> values;
    bool enabled;
  };
  const Case cases[] = {
      {"not joined, whatever the settings say",
       false,
       true,
       {{xmlapi_switch, "true"}, {kAgentSwitch, "true"}},
       false},
      {"joined and switched on", true, true, {{xmlapi_switch, "true"}}, true},
      {"the plug-in's switch is off by default", true, true, {}, false},
      {"the agent's switch off",
       true,
       true,
       {{xmlapi_switch, "true"}, {kAgentSwitch, "false"}},
       false},
      {"no device nonce", true, false, {{xmlapi_switch, "true"}}, false},
      {"switched on by policy",
       true,
       true,
       {{testing::PolicyValue("RdsAadAuthEnabled"), "1"}},
       true},
  };
  for (const Case& c : cases) {
    // SetUp clears the probe state for each case, and each call passes true so that conditions
    // remembered from an earlier case are checked again.
    SetUp();
    if (c.joined) JoinTheCloud();
    g_nonce_available = c.nonce;
    for (const auto& [path, text] : c.values) WriteText(path, text);
    // An unwritten agent switch counts as on (see "joined and switched on"), while an unwritten
    // plug-in switch counts as off.
    EXPECT_EQ(IsEntraAuthEnabled(kCloudAllConditions, true), c.enabled) << c.what;
  }
}

TEST_F(CloudFeatureTest, NotJoinedStopsBeforeAskingForANonce) {
  EXPECT_FALSE(IsEntraAuthEnabled(kCloudAllConditions, false));
  // The join check fails first, so the probe is never reached.
  EXPECT_EQ(g_nonce_asked, 0);
}

TEST_F(CloudFeatureTest, OnlyConditionsFoundTrueAreRemembered) {
  JoinTheCloud();
  EXPECT_FALSE(IsEntraAuthEnabled(kCloudAllConditions, false));  // plug-in switch still off
  EXPECT_EQ(g_nonce_asked, 1);
  WriteText(testing::PluginValue("RdsAadAuthEnabled"), "true");
  EXPECT_TRUE(IsEntraAuthEnabled(kCloudAllConditions, false));
  EXPECT_EQ(g_nonce_asked, 1);  // the nonce condition held before and is not asked again

  // Found conditions stay found until a reset, even when the machine leaves the cloud.
  WriteText(std::string(platform::kMachineFactsKey) + "\\CloudDeviceId", "");
  // After leaving the cloud the result stays true without a new check; with true it is checked
  // again and fails.
  EXPECT_TRUE(IsEntraAuthEnabled(kCloudAllConditions, false));
  EXPECT_FALSE(IsEntraAuthEnabled(kCloudAllConditions, true));
}

TEST_F(CloudFeatureTest, OnlyTheAskedConditionsAreChecked) {
  JoinTheCloud();
  // The plug-in switch is not among the asked flags, so its being off does not matter here.
  EXPECT_TRUE(
      IsEntraAuthEnabled(kCloudDeviceJoined | kCloudDeviceNonce | kCloudAgentSetting, false));
  EXPECT_FALSE(IsEntraAuthEnabled(kCloudAllConditions, false));
  g_nonce_available = false;
  EXPECT_TRUE(IsEntraAuthEnabled(kCloudDeviceNonce, false));  // remembered from the first call
  EXPECT_FALSE(IsEntraAuthEnabled(kCloudDeviceNonce, true));
}

TEST_F(CloudFeatureTest, WithoutACloudAuthenticationPackageThereIsNoNonce) {
  SetDeviceNonceProbeForTest(nullptr);
  platform::SetCloudAuthority(platform::NewAbsentCloudAuthority());
  JoinTheCloud();
  WriteText(testing::PluginValue("RdsAadAuthEnabled"), "true");
  // The join alone holds, but an absent authority yields no nonce, so asking for all conditions is
  // false.
  EXPECT_TRUE(IsEntraAuthEnabled(kCloudDeviceJoined, true));
  EXPECT_FALSE(IsEntraAuthEnabled(kCloudAllConditions, false));
  // Puts a normal authority back so that other tests are unaffected.
  platform::SetCloudAuthority(platform::NewCloudAuthority());
}

}  // namespace
}  // namespace xmlapi
