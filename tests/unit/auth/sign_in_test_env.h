#pragma once

// A machine for the sign-in tests: an empty registry and account database, the direct-connection
// users group, an agent that lists one domain and has room for sessions, and a client session
// that has just fetched its configuration.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "xmlapi/auth/authorized_user.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

using Params = std::vector<std::pair<std::string, std::string>>;

// A `screen` element as the client fills it in.
inline std::string ScreenXml(const std::string& name, const Params& params) {
  std::string xml = "<screen><name>" + name + "</name><params>";
  for (const auto& [param, value] : params) {
    xml += "<param><name>" + param + "</name><values><value>" + value + "</value></values></param>";
  }
  return xml + "</params></screen>";
}

// What the agent answers "ListSessions" with: healthy, one domain, room for two sessions.
inline CORE::PropertyBag AgentReply(int max_sessions = 2, int session_count = 0) {
  CORE::PropertyBag reply;
  reply.add("ERROR-CODE", "AGENT_ERR_OK");
  CORE::PropertyBag domain;
  domain.add("NAME", "EXAMPLE");
  reply.addBag("DOMAIN", domain);
  reply.addInt("MAXSESSIONS", max_sessions);
  reply.addInt("SESSIONCOUNT", session_count);
  return reply;
}

class SignInTest : public ::testing::Test {
 protected:
  // The machine's name, which is also the domain of its local accounts.
  static constexpr const char* kComputerName = "DESK01";

  static void SetUpTestSuite() { FakeDesktopManager::Install(); }
  static void TearDownTestSuite() { FakeDesktopManager::Remove(); }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    ASSERT_TRUE(CORE::corestring(kComputerName)
                    .writeRegistry(std::string(platform::kMachineFactsKey) + "\\ComputerName"));
    platform::SetPasswordHashCostForTesting(1);
    platform::SetAccounts(platform::NewMemoryAccounts());
    platform::SetClockForTest(1'700'000'000);
    SetSettings(ProcessSettings());
    SessionTableResetForTest();
    ResetCloudSignIn();
    FakeDesktopManager::Clear();
    FakeDesktopManager::SetListSessionsReply(AgentReply());
    ASSERT_EQ(Accounts().CreateLocalGroup(kDirectConnectionUsersGroup, "direct connections"), 0u);
    session_id_ = SessionAllocate(&cookie_);
    ASSERT_NE(session_id_, kNoSession);
  }
  void TearDown() override {
    ResetCloudSignIn();
    SetSettings(ProcessSettings());
    SessionTableResetForTest();
    platform::ResetClockForTest();
  }

  // Cloud sign-in remembers the conditions it found true for the whole process.
  static void ResetCloudSignIn() {
    SetDeviceNonceProbeForTest(nullptr);
    IsEntraAuthEnabled(0, true);
  }

  static platform::Accounts& Accounts() { return platform::AccountsService(); }

  // A local account allowed to sign in (a member of the direct-connection users group unless
  // `member` is false); returns its SID.
  static std::string AddUser(const std::string& name, const std::string& password,
                             bool member = true, platform::NewAccount options = {}) {
    options.name = name;
    options.password = password;
    std::string sid;
    EXPECT_EQ(Accounts().AddAccount(options, &sid), 0u);
    if (member) {
      EXPECT_EQ(Accounts().AddLocalGroupMember(kDirectConnectionUsersGroup, sid), 0u);
    }
    return sid;
  }

  static void SetSetting(const std::string& name, const std::string& value) {
    ASSERT_TRUE(CORE::corestring(value).writeRegistry(std::string(kXmlApiKey) + "\\" + name));
  }

  static void RequireCertificates(int x509_cert_auth) {
    ProcessSettings settings;
    settings.x509_cert_auth = x509_cert_auth;
    SetSettings(settings);
  }

  // Posts one "do-submit-authentication" with the client's cookie; returns its answer element.
  std::string Submit(const std::string& screen_name, const Params& params) {
    return SubmitWithCookie(cookie_, screen_name, params);
  }
  static std::string SubmitWithCookie(const CORE::corestring& cookie,
                                      const std::string& screen_name, const Params& params) {
    return SubmitScreenXml(cookie, ScreenXml(screen_name, params));
  }
  // As SubmitWithCookie, with the `screen` element written by the test.
  static std::string SubmitScreenXml(const CORE::corestring& cookie,
                                     const std::string& screen_xml) {
    ClientRequest request;
    request.text = "<?xml version=\"1.0\"?><broker version=\"15.0\"><do-submit-authentication>" +
                   screen_xml + "</do-submit-authentication></broker>";
    request.session_cookie = cookie;
    request.host = "desktop.example.test";
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    const std::string header = kResponseHeader;
    EXPECT_EQ(reply.text.rfind(header, 0), 0u);
    return reply.text.substr(header.size(), reply.text.size() - header.size() - 9);
  }

  std::string SubmitPassword(const std::string& user, const std::string& password,
                             const std::string& domain = "") {
    return Submit("windows-password",
                  {{"username", user}, {"domain", domain}, {"password", password}});
  }

  CORE::corestring cookie_;
  int session_id_ = kNoSession;
};

}  // namespace xmlapi::testing
