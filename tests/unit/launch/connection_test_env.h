#pragma once

// What the desktop connection tests share: an agent that answers "ListSessions",
// "DisconnectSession" and "StartSession" from what the test scripts and records what it was
// sent; a machine with one wired adapter; a signed-in client session with a cached password;
// settings in a memory registry.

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

// The agent's "DesktopManager" worker as far as connections need it.
class FakeAgent {
 public:
  static void Install() {
    Reset();
    CORE::Tellbus::System()->AddWorkerEx(MakeItem, nullptr, "DesktopManager", "test agent", 0,
                                         nullptr);
  }
  static void Remove() { CORE::Tellbus::System()->RemoveWorker("DesktopManager", true); }

  static void Reset() {
    std::lock_guard lock(State().mutex);
    State().list_reply = CORE::PropertyBag();
    State().list_error = false;
    State().start_reply = CORE::PropertyBag();
    State().start_handled = true;
    State().start_requests.clear();
    State().messages.clear();
  }

  // What "ListSessions" answers; with `error` the reply carries a framework error instead.
  static void SetListReply(const CORE::PropertyBag& reply, bool error = false) {
    std::lock_guard lock(State().mutex);
    State().list_reply = reply;
    State().list_error = error;
  }
  // What "StartSession" answers; `handled` false makes the worker refuse the message.
  static void SetStartReply(const CORE::PropertyBag& reply, bool handled = true) {
    std::lock_guard lock(State().mutex);
    State().start_reply = reply;
    State().start_handled = handled;
  }

  static std::vector<CORE::PropertyBag> StartRequests() {
    std::lock_guard lock(State().mutex);
    return State().start_requests;
  }
  // Every message received, in order; "DisconnectSession" as "DisconnectSession <SESSIONID>".
  static std::vector<std::string> Messages() {
    std::lock_guard lock(State().mutex);
    return State().messages;
  }

 private:
  struct Shared {
    std::mutex mutex;
    CORE::PropertyBag list_reply;                   // guarded by mutex
    bool list_error = false;                        // guarded by mutex
    CORE::PropertyBag start_reply;                  // guarded by mutex
    bool start_handled = true;                      // guarded by mutex
    std::vector<CORE::PropertyBag> start_requests;  // guarded by mutex
    std::vector<std::string> messages;              // guarded by mutex
  };

  class Item : public CORE::WorkItem {
   public:
    bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                        CORE::PropertyBag& reply) override {
      std::lock_guard lock(State().mutex);
      if (message == "DisconnectSession") {
        State().messages.push_back("DisconnectSession " + request.get("SESSIONID"));
        return true;
      }
      State().messages.push_back(message);
      if (message == "ListSessions") {
        reply = State().list_reply;
        if (State().list_error) reply.setError(5, "list failed");
        return true;
      }
      if (message == "StartSession") {
        State().start_requests.push_back(request);
        reply = State().start_reply;
        return State().start_handled;
      }
      return false;
    }
  };

  static CORE::WorkItem* MakeItem(void*) { return new Item; }
  static Shared& State() {
    static Shared shared;
    return shared;
  }
};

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
    FakeAgent::Reset();
    FakeAgent::SetStartReply(GrantReply("RDP", "3389"));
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
