// Many requests at once: each reply belongs to its own request, and icon names handed out
// meanwhile stay consistent.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "http_test_env.h"
#include "xmlapi/http/icon_resources.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {
namespace {

class RequestConcurrencyTest : public HttpAgentTest {};

TEST_F(RequestConcurrencyTest, RepliesDoNotShareTheirHeaders) {
  int session_id = 0;
  // SignedInCookie also reports the session's id, which the icon grant below needs.
  std::string cookie = SignedInCookie(&session_id);
  {
    // Request threads share the icon table, so it is written under its mutex.
    std::lock_guard lock(IconAgent().mutex);
    IconAgent().icons["shared"] = "UE5H";
  }
  // Granting the hash to the session lets a GET of the icon with this cookie be answered as an
  // image.
  SessionAddIconHash(session_id, "shared");
  std::string icon = GetIconResourceName("shared");
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // The parity of i + t alternates the verb each round and starts neighbouring threads on
        // opposite verbs, so POSTs and GETs run side by side. A reply carrying the other request's
        // content type would show shared headers.
        bool post = (i + t) % 2 == 0;
        HttpRequest request = post ? Post(Document("<set-locale/>")) : Get(icon, cookie);
        HttpReply reply = Send(request);
        std::string expected = post ? "text/xml;charset=UTF-8" : "image/png";
        if (reply.status_code != 200 || reply.content_type != expected) {
          // Each thread writes only its own slot, so no lock is needed; a slot keeps the last
          // failure found.
          failures[t] = std::to_string(reply.status_code) + " " + reply.content_type;
        }
        std::string hash = "h" + std::to_string(i);
        // Names for fresh hashes h0 to h99 are built while other threads serve requests, and each
        // must keep the fixed path and extension.
        if (GetIconResourceName(hash) != "/broker/resources/icon/" + hash + ".png") {
          failures[t] = "name of " + hash;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace xmlapi::testing
