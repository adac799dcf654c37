// Icons: their names, who may fetch them, and the reply that carries them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "http_test_env.h"
#include "xmlapi/http/icon_dates.h"
#include "xmlapi/http/icon_resources.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {
namespace {

// "PNG" in Base64 stands in for an icon file.
constexpr const char* kIconBase64 = "UE5H";

class IconTest : public HttpAgentTest {
 protected:
  // Names an icon the agent has and lists it to the session; returns its resource name.
  static std::string ListIcon(int session_id, const std::string& hash) {
    {
      std::lock_guard lock(IconAgent().mutex);
      IconAgent().icons[hash] = kIconBase64;
    }
    SessionAddIconHash(session_id, hash);
    return GetIconResourceName(hash);
  }
};

TEST_F(IconTest, NamesAreStableAndIgnoreTheCaseOfTheHash) {
  CORE::corestring name = GetIconResourceName("Names1");
  EXPECT_EQ(name, "/broker/resources/icon/Names1.png");
  EXPECT_EQ(GetIconResourceName("names1"), name);
  EXPECT_EQ(GetIconResourceName("Names1"), name);
  EXPECT_EQ(GetIconResourceName("Names2"), "/broker/resources/icon/Names2.png");
}

TEST_F(IconTest, ListedIconIsServedWithItsCachingHeaders) {
  int session_id = 0;
  std::string cookie = SignedInCookie(&session_id);
  std::string name = ListIcon(session_id, "served1");
  // Blanks after the name are not part of it.
  for (const std::string& path : {name, name + " \t"}) {
    HttpReply reply = Send(Get(path, cookie));
    ASSERT_TRUE(reply.sent) << path;
    EXPECT_EQ(reply.status_code, 200);
    EXPECT_EQ(reply.content_type, "image/png");
    EXPECT_EQ(reply.body, "PNG");
    EXPECT_EQ(reply.last_modified, "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(reply.expires, "14 Nov 2024 22:13:20 GMT");
    EXPECT_TRUE(reply.connection.empty());
  }
}

// Without a signed-in client session the icon is refused, and the agent is not asked.
TEST_F(IconTest, ClientWithoutASignedInSessionIsForbidden) {
  int session_id = 0;
  SignedInCookie(&session_id);
  std::string name = ListIcon(session_id, "forbidden1");
  CORE::corestring allocated;
  SessionAllocate(&allocated);
  for (const std::string& cookie :
       {std::string(), std::string("unknown"), std::string(allocated)}) {
    HttpReply reply = Send(Get(name, cookie));
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status_code, 403) << cookie;
    EXPECT_EQ(reply.status_text, "Forbidden");
    EXPECT_TRUE(reply.body.empty());
  }
  EXPECT_EQ(IconAgent().requests, 0);
}

TEST_F(IconTest, UnknownNameIsNotFoundAndNotRemembered) {
  std::string cookie = SignedInCookie();
  size_t names = IconResourceCount();
  HttpReply reply = Send(Get("/broker/resources/icon/never-named.png", cookie));
  EXPECT_EQ(reply.status_code, 404);
  EXPECT_EQ(reply.status_text, "Not Found");
  EXPECT_EQ(IconResourceCount(), names);
  EXPECT_EQ(IconAgent().requests, 0);
}

TEST_F(IconTest, IconsNotListedToThisClientAreNotFound) {
  int lister = 0;
  SignedInCookie(&lister);
  std::string other_clients = ListIcon(lister, "elsewhere1");
  int session_id = 0;
  std::string cookie = SignedInCookie(&session_id);
  std::string own = ListIcon(session_id, "own1");
  // Found the prefix in another case, but names compare exactly.
  std::string shouted = "/BROKER/RESOURCES" + own.substr(kResourcePathPrefix.size());
  for (const std::string& path : {other_clients, shouted, std::string("/broker/xml")}) {
    EXPECT_EQ(Send(Get(path, cookie)).status_code, 404) << path;
  }
  EXPECT_EQ(IconAgent().requests, 0);
}

TEST_F(IconTest, IconTheAgentDoesNotHaveIsNotFound) {
  int session_id = 0;
  std::string cookie = SignedInCookie(&session_id);
  SessionAddIconHash(session_id, "gone1");
  HttpReply reply = Send(Get(GetIconResourceName("gone1"), cookie));
  EXPECT_EQ(reply.status_code, 404);
  EXPECT_EQ(IconAgent().requests, 1);
}

// With no agent to answer, there is no icon to send: not a 200 with an empty image.
TEST_F(HttpTest, IconIsNotFoundWhileTheAgentIsAway) {
  int session_id = 0;
  std::string cookie = SignedInCookie(&session_id);
  SessionAddIconHash(session_id, "away1");
  HttpReply reply = Send(Get(GetIconResourceName("away1"), cookie));
  EXPECT_EQ(reply.status_code, 404);
}

struct ExpiresCase {
  int64_t now;
  const char* expires;
};
void PrintTo(const ExpiresCase& c, std::ostream* out) { *out << c.expires; }

class IconExpiresTest : public ::testing::TestWithParam<ExpiresCase> {};

TEST_P(IconExpiresTest, IsOneYearAhead) {
  EXPECT_EQ(IconExpires(GetParam().now), GetParam().expires);
}

INSTANTIATE_TEST_SUITE_P(Dates, IconExpiresTest,
                         ::testing::Values(ExpiresCase{1'828'006'048, "5 Dec 2028 11:27:28 GMT"},
                                           ExpiresCase{1'709'208'000,
                                                       "28 Feb 2025 12:00:00 GMT"},  // 29 Feb 2024
                                           ExpiresCase{1'677'628'800, "1 Mar 2024 00:00:00 GMT"},
                                           ExpiresCase{1'704'067'199, "31 Dec 2024 23:59:59 GMT"}));

}  // namespace
}  // namespace xmlapi::testing
