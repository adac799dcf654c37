#pragma once

// What the session control tests share: an empty memory registry and session table, the clock
// pinned, a fake "DesktopManager" that lists what each test gives it, a client session signed in
// with a cached password, and two ways to run a request: its handler alone, or a whole document
// through the dispatcher.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "tests/unit/common/fake_desktop_manager.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/protocol/redaction.h"
#include "xmlapi/protocol/request_context.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

inline constexpr int64_t kStartTime = 1'700'000'000;
inline constexpr const char* kUserSid = "S-1-5-21-100-200-300-1001";
inline constexpr const char* kOtherSid = "S-1-5-21-100-200-300-1002";
inline constexpr const char* kPassword = "Pa55word!";
inline constexpr const char* kPoliciesKey =
    "HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI";

// The bag the dispatcher hands a handler for `element` (the request's own element).
inline CORE::PropertyBag RequestBagOf(const std::string& element) {
  CORE::PropertyBag bag;
  EXPECT_TRUE(bag.addFromXml("<r>" + element + "</r>")) << element;
  return bag.empty() ? CORE::PropertyBag() : bag.getBag(0);
}

// A broker document holding `requests`.
inline std::string BrokerDocument(const std::string& requests,
                                  const std::string& version = "15.0") {
  return "<?xml version=\"1.0\"?><broker version=\"" + version + "\">" + requests + "</broker>";
}

// A "SESSION" entry of a "ListSessions" reply.
inline CORE::PropertyBag ListedSession(const std::string& id, const std::string& owner_sid,
                                       const std::string& type = "DESKTOP",
                                       const std::string& guid = "") {
  CORE::PropertyBag session;
  session.add("SESSIONID", id);
  session.add("STATE", "Connected");
  session.add("USERSID", owner_sid);
  session.add("BROKERUSERSID", owner_sid);
  session.add("SESSIONTYPE", type);
  if (!guid.empty()) session.add("SESSIONGUID", guid);
  return session;
}

class ControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { FakeDesktopManager::Install(); }
  static void TearDownTestSuite() { FakeDesktopManager::Remove(); }

  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetClockForTest(kStartTime);
    SessionTableResetForTest();
    SetSettings(ProcessSettings());
    SetTraceBrokerXml(false);
    FakeDesktopManager::Clear();
  }
  void TearDown() override {
    SetTraceBrokerXml(false);
    SessionTableResetForTest();
    SetSettings(ProcessSettings());
    platform::ResetClockForTest();
  }

  static void Write(const std::string& key, const std::string& name, const std::string& value) {
    ASSERT_EQ(platform::Registry().SetValue(key, name, platform::RegValue::Sz(name, value)), 0u);
  }
  // A value of the plug-in's own key.
  static void SetSetting(const std::string& name, const std::string& value) {
    Write(kXmlApiKey, name, value);
  }
  // The same value set by group policy, which wins.
  static void SetPolicy(const std::string& name, const std::string& value) {
    Write(kPoliciesKey, name, value);
  }
  static void SetMachineFact(const std::string& name, const std::string& value) {
    Write(platform::kMachineFactsKey, name, value);
  }

  // The agent lists these sessions.
  static void ListSessions(const std::vector<CORE::PropertyBag>& sessions) {
    CORE::PropertyBag reply;
    reply.add("ERROR-CODE", "AGENT_ERR_OK");
    for (const CORE::PropertyBag& session : sessions) reply.addBag("SESSION", session);
    FakeDesktopManager::SetListSessionsReply(reply);
  }

  // A client session signed in with a password by `sid`, as the password sign-in leaves it.
  static int SignIn(const char* sid = kUserSid, const char* auth_method = "windows-password",
                    CORE::corestring* cookie = nullptr) {
    CORE::corestring unused;
    int id = SessionAllocate(cookie != nullptr ? cookie : &unused);
    EXPECT_NE(id, kNoSession);
    SessionSetAuthenticated(id, auth_method);
    SessionSetSid(id, sid);
    SessionSetUserName(id, "alice");
    SessionSetDomain(id, "EXAMPLE");
    SessionSetPasswordEncrypted(id, protectCredential(kPassword));
    return id;
  }

  // Runs `handler` on `element` for `session_id`; returns what it appended.
  static std::string Run(RequestHandler handler, const std::string& element, int session_id,
                         const std::string& document = "") {
    CORE::PropertyBag request = RequestBagOf(element);
    CORE::corestring response;
    CORE::corestring host = "agent01.example.test";
    CORE::corestring new_cookie;
    CORE::corestring redirect;
    bool close_connection = false;
    std::string text = document.empty() ? BrokerDocument(element) : document;
    RequestContext context{request, response,   session_id, host,
                           text,    new_cookie, redirect,   close_connection};
    handler(context);
    return response;
  }

  // Posts `requests` as one document with `cookie`; returns the response document.
  static std::string Post(const std::string& requests, const CORE::corestring& cookie,
                          const std::string& version = "15.0") {
    ClientRequest request;
    request.text = BrokerDocument(requests, version);
    request.session_cookie = cookie;
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return reply.text;
  }
};

}  // namespace xmlapi::testing
