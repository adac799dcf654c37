#pragma once

// What the service operation tests share: the agent's "DesktopManager" worker recording what the
// plug-in posts to it, an empty session table and memory registry, the clock pinned, and reading
// the posts back once they have arrived.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/notify/service_operations.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

inline constexpr int64_t kStartTime = 1'700'000'000;

class NotifyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeDesktopManager::Install(); }
  static void TearDownTestSuite() { FakeDesktopManager::Remove(); }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetClockForTest(kStartTime);
    SessionTableResetForTest();
    AllowCollaboration(true);
    FakeDesktopManager::Clear();
  }
  void TearDown() override {
    SessionTableResetForTest();
    SetSettings(ProcessSettings());
    platform::ResetClockForTest();
  }

  static void AllowCollaboration(bool allowed) {
    ProcessSettings settings;
    settings.allow_collaboration = allowed;
    SetSettings(settings);
  }

  // Delivers a message as the framework does; returns whether it was handled.
  static bool Deliver(const std::string& message, const CORE::PropertyBag& request,
                      CORE::PropertyBag* reply = nullptr) {
    CORE::PropertyBag copy = request;
    CORE::PropertyBag unused;
    return HandleServiceOperation(message, copy, reply != nullptr ? *reply : unused);
  }

  // The bags posted to "DesktopManager" as `message` so far. The worker takes its messages in
  // order, so once a message sent after the posts is answered, every post has arrived.
  static std::vector<CORE::PropertyBag> Posted(const std::string& message) {
    CORE::PropertyBag request;
    CORE::PropertyBag reply;
    CORE::MessageHandler::SendMsg("DesktopManager", "Flush", request, reply);
    return FakeDesktopManager::RequestsOf(message);
  }

  // A client session signed in as `sid`; its cookie goes to *cookie.
  static int SignIn(const char* sid, CORE::corestring* cookie) {
    int id = SessionAllocate(cookie);
    EXPECT_NE(id, kNoSession);
    SessionSetAuthenticated(id, "windows-password");
    SessionSetSid(id, sid);
    SessionSetDomain(id, "EXAMPLE");
    SessionSetUserName(id, "alice");
    return id;
  }
};

}  // namespace xmlapi::testing
