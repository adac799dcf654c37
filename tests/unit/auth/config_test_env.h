#pragma once

// A machine for the sign-in configuration tests: an empty registry, a domain-joined computer
// named "DESK01", a "DesktopManager" that lists two domains and a "WinAuth" that knows the
// machine's service principal name.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "tests/unit/common/fake_win_auth.h"
#include "xmlapi/auth/gssapi_settings.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

inline constexpr const char* kTestSpn = "HOST/desk01.example.test";

// "HKLM\...\XMLAPI\<name>" for a value of the plug-in.
inline std::string PluginValue(std::string_view name) {
  return std::string(kXmlApiKey) + "\\" + std::string(name);
}

// The policy copy of a value of the plug-in.
inline std::string PolicyValue(std::string_view name) {
  return "HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\" +
         std::string(name);
}

inline void WriteText(const std::string& path, const std::string& text) {
  ASSERT_TRUE(CORE::corestring(text).writeRegistry(path)) << path;
}

// The "ListSessions" reply of a healthy agent offering two domains.
inline CORE::PropertyBag HealthyAgentReply() {
  CORE::PropertyBag reply;
  reply.add("ERROR-CODE", "AGENT_ERR_OK");
  for (const char* name : {"EXAMPLE", "R&D"}) {
    CORE::PropertyBag domain;
    domain.add("NAME", name);
    reply.addBag("DOMAIN", domain);
  }
  return reply;
}

// Replaces every GUID in `text` with "GUID", so that answers holding fresh GUIDs compare exactly.
inline std::string MaskGuids(const std::string& text) {
  static const std::regex guid(
      "[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-"
      "[0-9A-Fa-f]{12}");
  return std::regex_replace(text, guid, "GUID");
}

class ConfigTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FakeDesktopManager::Install();
    FakeWinAuth::Install();
  }
  static void TearDownTestSuite() {
    FakeWinAuth::Remove();
    FakeDesktopManager::Remove();
  }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetClockForTest(1'700'000'000);
    WriteText(std::string(platform::kMachineFactsKey) + "\\ComputerName", "DESK01");
    WriteText(std::string(platform::kMachineFactsKey) + "\\JoinedDomain", "EXAMPLE");
    ProcessSettingsJoined(true);
    SessionTableResetForTest();
    ResetGssapiSettingsForTest();
    IsEntraAuthEnabled(0, true);
    SetDeviceNonceProbeForTest(nullptr);
    FakeDesktopManager::Clear();
    FakeDesktopManager::SetListSessionsReply(HealthyAgentReply());
    FakeWinAuth::Clear();
    FakeWinAuth::SetSpn(kTestSpn);
  }
  void TearDown() override {
    SetSettings(ProcessSettings());
    SetDeviceNonceProbeForTest(nullptr);
    ResetGssapiSettingsForTest();
    SessionTableResetForTest();
    platform::ResetClockForTest();
  }

  static void ProcessSettingsJoined(bool joined, int x509_cert_auth = 0) {
    ProcessSettings settings;
    settings.domain_joined = joined;
    settings.x509_cert_auth = x509_cert_auth;
    SetSettings(settings);
  }
};

}  // namespace xmlapi::testing
