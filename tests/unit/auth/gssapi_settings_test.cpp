/*
 * Tests getGssapiSettings, which builds the GSSAPI switches from registry values and the machine's
 * service principal name. The SPN is asked of the fake worker and cached once found. A failed
 * lookup is not cached and turns every switch off. A machine outside a domain never asks. The
 * switches are re-read on each call and follow dependency rules between them. Concurrent first
 * calls share one lookup.
 */
#include "xmlapi/auth/gssapi_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/unit/auth/config_test_env.h"
#include "tests/unit/common/log_capture.h"

namespace xmlapi {
namespace {

using testing::FakeWinAuth;
using testing::PluginValue;
using testing::WriteText;

class GssapiSettingsTest : public testing::ConfigTest {};

TEST_F(GssapiSettingsTest, PrincipalNameIsAskedForOnce) {
  testing::LogCapture log;
  // A new SPN set on the worker after the first lookup is not seen, because the found name is
  // cached.
  EXPECT_EQ(getGssapiSettings().servicePrincipalName, testing::kTestSpn);
  FakeWinAuth::SetSpn("HOST/renamed.example.test");
  EXPECT_EQ(getGssapiSettings().servicePrincipalName, testing::kTestSpn);
  // The single lookup request holds exactly one integer property, "Formats", set to 4.
  const std::vector<CORE::PropertyBag> requests = FakeWinAuth::AccountNameRequests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].size(), 1u);
  EXPECT_EQ(requests[0].getType(0), CORE::PropertyBag::Type::kInt);
  EXPECT_EQ(requests[0].getInt("Formats"), 4);
  EXPECT_TRUE(log.Contains("Got SPN: HOST/desk01.example.test"));
}

// An empty SPN is not cached. The next call asks again and, once a name is found, all switches
// come back on, making two requests in total.
TEST_F(GssapiSettingsTest, MissingPrincipalNameIsAskedForAgainAndTurnsEverythingOff) {
  testing::LogCapture log;
  FakeWinAuth::SetSpn("");
  const GssapiSettings none = getGssapiSettings();
  EXPECT_TRUE(none.servicePrincipalName.empty());
  EXPECT_FALSE(none.kerberos || none.gssapiV1 || none.gssapiV2 || none.channelBinding);
  EXPECT_TRUE(log.Contains("Failed to Retrieve the SPN"));
  FakeWinAuth::SetSpn(testing::kTestSpn);
  const GssapiSettings found = getGssapiSettings();
  EXPECT_EQ(found.servicePrincipalName, testing::kTestSpn);
  EXPECT_TRUE(found.kerberos && found.gssapiV1 && found.gssapiV2 && found.channelBinding);
  EXPECT_EQ(FakeWinAuth::AccountNameRequests().size(), 2u);
}

// Two calls outside a domain make no lookup, and Kerberos and both GSSAPI versions stay off.
TEST_F(GssapiSettingsTest, MachineOutsideADomainNeverAsks) {
  ProcessSettingsJoined(false);
  const GssapiSettings settings = getGssapiSettings();
  getGssapiSettings();
  EXPECT_TRUE(FakeWinAuth::AccountNameRequests().empty());
  EXPECT_FALSE(settings.kerberos || settings.gssapiV1 || settings.gssapiV2);
}

TEST_F(GssapiSettingsTest, SwitchesFollowTheRegistryAndItsRules) {
  // One set of registry writes and the seven switches expected after them.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> values;
    bool kerberos, v1, v2, ntlm, cbt, may_suppress, suppress;
  };
  const std::string auth = "Authentication\\";
  const std::string restrict_ntlm =
      "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Lsa\\MSV1_0\\restrictReceivingNtlmTraffic";
  // By default Kerberos, both versions and channel binding are on. Kerberos off leaves nothing on.
  // NTLM needs version 2, and channel binding goes with version 2. The restrict-NTLM value "1"
  // turns NTLM off. Suppression needs both switches as plugin values, not policy values, and
  // version 2 on.
  const Case cases[] = {
      {"defaults", {}, true, true, true, false, true, false, false},
      {"Kerberos off takes version 1 with it",
       {{PluginValue(auth + "gssapi.Kerberos"), "FALSE"}},
       false,
       false,
       false,
       false,
       false,
       false,
       false},
      {"NTLM needs version 2",
       {{PluginValue(auth + "gssapi.ntlm"), "TRUE"}, {PluginValue(auth + "gssapi.v2"), "FALSE"}},
       true,
       true,
       false,
       false,
       false,
       false,
       false},
      {"restricted NTLM is switched off",
       {{PluginValue(auth + "gssapi.ntlm"), "TRUE"}, {restrict_ntlm, "1"}},
       true,
       true,
       true,
       false,
       true,
       false,
       false},
      {"suppressing needs may-suppress",
       {{PluginValue(auth + "gssapi.SuppressSsoCreds"), "TRUE"}},
       true,
       true,
       true,
       false,
       true,
       false,
       false},
      {"both suppress switches",
       {{PluginValue(auth + "gssapi.MaySuppressSsoCreds"), "TRUE"},
        {PluginValue(auth + "gssapi.SuppressSsoCreds"), "TRUE"}},
       true,
       true,
       true,
       false,
       true,
       true,
       true},
      {"suppress switches are not policy values",
       {{testing::PolicyValue(auth + "gssapi.MaySuppressSsoCreds"), "TRUE"}},
       true,
       true,
       true,
       false,
       true,
       false,
       false},
      {"suppress switches mean nothing without version 2",
       {{PluginValue(auth + "gssapi.v2"), "FALSE"},
        {PluginValue(auth + "gssapi.MaySuppressSsoCreds"), "TRUE"}},
       true,
       true,
       false,
       false,
       false,
       false,
       false},
      {"with neither Kerberos nor NTLM nothing is left on",
       {{PluginValue(auth + "gssapi.Kerberos"), "FALSE"},
        {PluginValue(auth + "gssapi.MaySuppressSsoCreds"), "TRUE"},
        {PluginValue(auth + "gssapi.SuppressSsoCreds"), "TRUE"}},
       false,
       false,
       false,
       false,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    // Running SetUp again gives each case a fresh fixture state, so the previous case's writes do
    // not carry over.
    SetUp();
    for (const auto& [path, text] : c.values) WriteText(path, text);
    const GssapiSettings s = getGssapiSettings();
    EXPECT_EQ(s.kerberos, c.kerberos) << c.what;
    EXPECT_EQ(s.gssapiV1, c.v1) << c.what;
    EXPECT_EQ(s.gssapiV2, c.v2) << c.what;
    EXPECT_EQ(s.ntlm, c.ntlm) << c.what;
    EXPECT_EQ(s.channelBinding, c.cbt) << c.what;
    EXPECT_EQ(s.maySuppressSsoCredentials, c.may_suppress) << c.what;
    EXPECT_EQ(s.suppressSsoCredentials, c.suppress) << c.what;
  }
}

// A restrict-NTLM value of "2" also keeps NTLM off, and the refusal is logged with this exact
// text.
TEST_F(GssapiSettingsTest, RestrictedNtlmIsLogged) {
  testing::LogCapture log;
  WriteText(PluginValue("Authentication\\gssapi.ntlm"), "TRUE");
  WriteText("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Lsa\\MSV1_0\\restrictReceivingNtlmTraffic",
            "2");
  EXPECT_FALSE(getGssapiSettings().ntlm);
  EXPECT_TRUE(log.Contains(
      "Can not enable NTLM authentication; Security Option - Network security: Restrict NTLM "
      "Incomming NTLM traffic enabled."));
}

// Unlike the SPN, the switches are read again on every call, so a registry write shows on the next
// call.
TEST_F(GssapiSettingsTest, RegistryChangesApplyToTheNextCall) {
  EXPECT_TRUE(getGssapiSettings().gssapiV2);
  WriteText(PluginValue("Authentication\\gssapi.v2"), "FALSE");
  EXPECT_FALSE(getGssapiSettings().gssapiV2);
  WriteText(PluginValue("Authentication\\gssapi.v2"), "TRUE");
  EXPECT_TRUE(getGssapiSettings().gssapiV2);
}

// Eight threads call at once before any name is cached. Exactly one lookup is made, and every
// thread gets the same SPN.
TEST_F(GssapiSettingsTest, ConcurrentFirstCallsAskOnce) {
  std::vector<std::thread> threads;
  std::vector<CORE::corestring> names(8);
  for (size_t i = 0; i < names.size(); ++i) {
    threads.emplace_back([&names, i] { names[i] = getGssapiSettings().servicePrincipalName; });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(FakeWinAuth::AccountNameRequests().size(), 1u);
  for (const CORE::corestring& name : names) EXPECT_EQ(name, testing::kTestSpn);
}

}  // namespace
}  // namespace xmlapi
