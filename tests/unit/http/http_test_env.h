#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "tests/unit/sessions/session_test_env.h"
#include "xmlapi/http/http_exchange.h"
#include "xmlapi/http/request_handler.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {

// A stand-in "DesktopManager" that answers "GetIcons" from the icons the test gives it
// (hash -> Base64 PNG) and reports an error for any other hash.
struct FakeIconAgent {
  std::mutex mutex;
  std::map<std::string, std::string> icons;  // guarded by mutex
  int requests = 0;                          // guarded by mutex
};

inline FakeIconAgent& IconAgent() {
  static FakeIconAgent agent;
  return agent;
}

class IconAgentItem : public CORE::WorkItem {
 public:
  bool MessageHandler(const CORE::corestring& message, CORE::PropertyBag& request,
                      CORE::PropertyBag& reply) override {
    if (message != "GetIcons") return false;
    FakeIconAgent& agent = IconAgent();
    std::lock_guard lock(agent.mutex);
    ++agent.requests;
    auto it = agent.icons.find(request.getBag("ICON").get("ICONHASH"));
    if (it == agent.icons.end()) {
      reply.setError(2, "no such icon");
      return true;
    }
    CORE::PropertyBag icon;
    icon.add("ICONHASH", it->first);
    icon.add("ICONDATA", it->second);
    reply.addBag("ICON", icon);
    return true;
  }
};

inline CORE::WorkItem* MakeIconAgentItem(void*) { return new IconAgentItem; }

// Each test starts as a session test does: an empty session table and registry and the clock
// pinned at kStartTime.
class HttpTest : public SessionTest {
 protected:
  static HttpRequest Post(std::string body) {
    HttpRequest request;
    request.verb = "POST";
    request.content_type = "text/xml";
    request.host = "desktop.example.test";
    request.to_url = "https://desktop.example.test/broker/xml";
    request.body = std::move(body);
    return request;
  }

  static HttpRequest Get(const std::string& path, const std::string& cookie = "") {
    HttpRequest request;
    request.verb = "GET";
    request.host = "desktop.example.test";
    request.to_url = "https://desktop.example.test" + path;
    if (!cookie.empty()) request.cookie = "JSESSIONID=" + cookie;
    return request;
  }

  static HttpReply Send(const HttpRequest& request) {
    HttpReply reply;
    ProcessMessage(request, &reply);
    return reply;
  }

  // A signed-in client session; returns its cookie.
  static CORE::corestring SignedInCookie(int* session_id = nullptr) {
    CORE::corestring cookie;
    int id = SessionAllocate(&cookie);
    SessionSetAuthenticated(id, "windows-password");
    if (session_id != nullptr) *session_id = id;
    return cookie;
  }

  static std::string Document(const std::string& requests) {
    return "<?xml version=\"1.0\"?><broker version=\"15.0\">" + requests + "</broker>";
  }
};

// HttpTest with the fake agent registered for the whole suite.
class HttpAgentTest : public HttpTest {
 protected:
  static void SetUpTestSuite() {
    CORE::Tellbus::System()->AddWorkerEx(MakeIconAgentItem, nullptr, "DesktopManager", "test agent",
                                         0, nullptr);
  }
  static void TearDownTestSuite() { CORE::Tellbus::System()->RemoveWorker("DesktopManager", true); }
  void SetUp() override {
    HttpTest::SetUp();
    std::lock_guard lock(IconAgent().mutex);
    IconAgent().icons.clear();
    IconAgent().requests = 0;
  }
};

}  // namespace xmlapi::testing
