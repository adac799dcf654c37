#pragma once

// What the desktop list tests share: a signed-in user, the agent's "ListSessions" reply written
// as a table, settings and stored preferences in a memory registry, and reading back elements
// and log lines.

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/protocol/request_context.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

inline constexpr int64_t kStartTime = 1'700'000'000;
inline constexpr const char* kUser = "S-1-5-21-100-200-300-1001";
inline constexpr const char* kOtherUser = "S-1-5-21-100-200-300-1002";

using Fields = std::vector<std::pair<std::string, std::string>>;

// A "ListSessions" reply: "ERROR-CODE" first, then the entries in the order added.
class AgentReply {
 public:
  explicit AgentReply(const std::string& error_code = "AGENT_ERR_OK") {
    if (!error_code.empty()) bag_.add("ERROR-CODE", error_code);
  }
  AgentReply& Protocols(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      CORE::PropertyBag protocol;
      protocol.add("NAME", name);
      bag_.addBag("PROTOCOL", protocol);
    }
    return *this;
  }
  AgentReply& Session(const Fields& fields) {
    CORE::PropertyBag session;
    for (const auto& [name, value] : fields) session.add(name, value);
    bag_.addBag("SESSION", session);
    return *this;
  }
  const CORE::PropertyBag& bag() const { return bag_; }

 private:
  CORE::PropertyBag bag_;
};

// The bag the dispatcher hands a handler for `element` (the request's own element).
inline CORE::PropertyBag RequestBag(const std::string& element) {
  CORE::PropertyBag bag;
  EXPECT_TRUE(bag.addFromXml("<r>" + element + "</r>"));
  return bag.empty() ? CORE::PropertyBag() : bag.getBag(0);
}

// "<tag>...</tag>" or "<tag/>": the first such element of `text`, or "" when there is none.
inline std::string Element(const std::string& text, const std::string& tag) {
  const size_t empty = text.find("<" + tag + "/>");
  const size_t open = text.find("<" + tag + ">");
  if (empty != std::string::npos && (open == std::string::npos || empty < open)) {
    return "<" + tag + "/>";
  }
  if (open == std::string::npos) return "";
  const std::string close = "</" + tag + ">";
  const size_t end = text.find(close, open);
  return end == std::string::npos ? "" : text.substr(open, end + close.size() - open);
}

// True when the log holds a line of `level` ("TRACE", "DEBUG", "INFO", "WARN", "ERROR") from
// the plug-in whose text starts with `text`.
inline bool LoggedAt(const std::string& log, const std::string& level, const std::string& text) {
  const std::string prefix = " " + level + " " + kModule + " [";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(prefix);
    if (at == std::string::npos) continue;
    const size_t body = line.find("] ", at + prefix.size());
    if (body != std::string::npos && line.compare(body + 2, text.size(), text) == 0) return true;
  }
  return false;
}

// Each test starts with an empty registry and session table, the clock pinned, the default
// process settings and a fake "DesktopManager" that lists nothing.
class LaunchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeDesktopManager::Install(); }
  static void TearDownTestSuite() { FakeDesktopManager::Remove(); }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetClockForTest(kStartTime);
    SessionTableResetForTest();
    SetSettings(ProcessSettings());
    FakeDesktopManager::Clear();
    SetMachineFact("ComputerName", "AGENT01");
  }
  void TearDown() override {
    SessionTableResetForTest();
    SetSettings(ProcessSettings());
    platform::ResetClockForTest();
  }

  // A signed-in client session of `sid`.
  static int SignIn(const char* sid = kUser) {
    CORE::corestring cookie;
    int id = SessionAllocate(&cookie);
    EXPECT_NE(id, kNoSession);
    SessionSetAuthenticated(id, "windows-password");
    SessionSetSid(id, sid);
    return id;
  }

  static void Write(const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_EQ(platform::Registry().SetValue(key, name, platform::RegValue::Sz(name, value)), 0u);
  }
  static void SetMachineFact(const std::string& name, const std::string& value) {
    Write(platform::kMachineFactsKey, name, value);
  }
  // A value of the plug-in's own key, as the administrator sets it.
  static void SetSetting(const std::string& name, const std::string& value) {
    Write(kXmlApiKey, name, value);
  }
  // The same value set by group policy, which wins over the plug-in's own key.
  static void SetPolicy(const std::string& name, const std::string& value) {
    Write("HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI", name, value);
  }
  // Desktop preferences stored for `who`: a user SID or "Default".
  static void StorePreferences(const std::string& who, const Fields& preferences) {
    for (const auto& [name, value] : preferences) {
      Write(std::string(kXmlApiKey) + "\\User Settings\\" + who + "\\Desktop", name, value);
    }
  }
};

// Runs a request handler on `element` for `session_id`; returns what it appended.
inline std::string RunHandler(RequestHandler handler, const std::string& element, int session_id) {
  CORE::PropertyBag request = RequestBag(element);
  CORE::corestring response;
  CORE::corestring host = "agent01.example.test";
  CORE::corestring new_cookie;
  CORE::corestring redirect;
  bool close_connection = false;
  RequestContext context{request, response,   session_id, host,
                         element, new_cookie, redirect,   close_connection};
  handler(context);
  return response;
}

}  // namespace xmlapi::testing
