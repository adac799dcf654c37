#pragma once

// What the desktop connection tests share: the test agent answering "ListSessions",
// "DisconnectSession" and "StartSession" as the test scripts; a machine with one wired adapter; a
// signed-in client session with a cached password; settings in a memory registry.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/net_adapters.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "tests/unit/net/fake_network_adapters.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/protocol/redaction.h"
#include "xmlapi/protocol/request_context.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

inline constexpr int64_t kStartTime = 1'700'000'000;
inline constexpr const char* kUserSid = "S-1-5-21-100-200-300-1001";
inline constexpr const char* kMachineAddress = "192.0.2.10";
inline constexpr const char* kPassword = "Pa55word!";

// The agent's "DesktopManager" worker, answering as each test scripts it.
using FakeAgent = FakeDesktopManager;

// A "StartSession" reply that grants `protocol` on `port`, naming no host.
inline CORE::PropertyBag GrantReply(const std::string& protocol, const std::string& port) {
  CORE::PropertyBag details;
  details.add("NAME", protocol);
  details.add("HOST", "");
  details.add("PORT", port);
  details.add("TOKEN", "token-1");
  CORE::PropertyBag reply;
  reply.add("ERROR-CODE", "");
  reply.addBag("PROTOCOL", details);
  reply.add("TICKET", "ticket-1");
  reply.add("FRAMEWORKCHANNELTICKET", "channel-ticket-1");
  return reply;
}

// The bag of `element`, as the dispatcher hands it to a handler.
inline CORE::PropertyBag RequestBagOf(const std::string& element) {
  CORE::PropertyBag bag;
  EXPECT_TRUE(bag.addFromXml("<r>" + element + "</r>")) << element;
  return bag.empty() ? CORE::PropertyBag() : bag.getBag(0);
}

// The names of a bag's entries, in order.
inline std::vector<std::string> NamesOf(const CORE::PropertyBag& bag) {
  std::vector<std::string> names;
  for (size_t i = 0; i < bag.size(); ++i) names.push_back(bag.getName(i));
  return names;
}

// Empty registry and session table, the clock pinned, default process settings, one wired
// adapter with kMachineAddress, an agent that lists nothing and grants RDP, XML tracing off.
class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeAgent::Install(); }
  static void TearDownTestSuite() { FakeAgent::Remove(); }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetClockForTest(kStartTime);
    platform::SetNetworkAdapters(std::make_shared<FakeNetworkAdapters>(
        std::vector<FakeAdapter>{Nic(1, {Manual(kMachineAddress)})}));
    SessionTableResetForTest();
    SetSettings(ProcessSettings());
    SetTraceBrokerXml(false);
    FakeAgent::Clear();
    FakeAgent::SetStartSessionReply(GrantReply("RDP", "3389"));
  }
  void TearDown() override {
    SetTraceBrokerXml(false);
    SessionTableResetForTest();
    SetSettings(ProcessSettings());
    platform::ResetClockForTest();
  }

  // A value of the plug-in's own key.
  static void SetSetting(const std::string& name, const std::string& value) {
    ASSERT_EQ(platform::Registry().SetValue(kXmlApiKey, name, platform::RegValue::Sz(name, value)),
              0u);
  }

  // A client session signed in with a password, as the password sign-in leaves it; its cookie
  // goes to *cookie.
  static int SignIn(CORE::corestring* cookie = nullptr) {
    CORE::corestring unused;
    int id = SessionAllocate(cookie != nullptr ? cookie : &unused);
    EXPECT_NE(id, kNoSession);
    SessionSetAuthenticated(id, "windows-password");
    SessionSetSid(id, kUserSid);
    SessionSetUserName(id, "alice");
    SessionSetDomain(id, "EXAMPLE");
    SessionSetPasswordEncrypted(id, protectCredential(kPassword));
    SessionSetHost(id, "agent01.example.test");
    return id;
  }
};

}  // namespace xmlapi::testing
