#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

// A fixed moment to start each test from; tests move the clock from here.
inline constexpr int64_t kStartTime = 1'700'000'000;

// Each test starts with an empty table, an empty registry and the clock pinned at kStartTime.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetClockForTest(kStartTime);
    SessionTableResetForTest();
  }
  void TearDown() override {
    SessionTableResetForTest();
    platform::ResetClockForTest();
  }

  // Writes one of the plug-in's settings.
  static void SetSetting(const std::string& name, const std::string& value) {
    ASSERT_TRUE(CORE::corestring(value).writeRegistry(std::string(kXmlApiKey) + "\\" + name));
  }

  // Allocates a row, failing the test when none is left.
  static int Allocate(CORE::corestring* cookie = nullptr) {
    CORE::corestring unused;
    int id = SessionAllocate(cookie != nullptr ? cookie : &unused);
    EXPECT_NE(id, kNoSession);
    return id;
  }

  static int AllocateSignedIn(const char* method = "windows-password") {
    int id = Allocate();
    SessionSetAuthenticated(id, method);
    return id;
  }
};

}  // namespace xmlapi::testing
