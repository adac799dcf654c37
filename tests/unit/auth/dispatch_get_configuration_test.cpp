// "get-configuration" as the dispatcher runs it: its gate and the cookie it hands out.

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/auth/config_test_env.h"
#include "xmlapi/routing/dispatcher.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

class DispatchGetConfigurationTest : public testing::ConfigTest {
 protected:
  // Runs the request through ProcessClientRequest, so the dispatcher's checks on the cookie and
  // the client address apply before the handler runs. The defaults send no cookie and no address.
  ClientReply Post(const CORE::corestring& cookie = "", const char* address = "") {
    ClientRequest request;
    request.client_address = address;
    request.text = "<?xml version=\"1.0\"?><broker version=\"15.0\"><get-configuration/></broker>";
    request.session_cookie = cookie;
    request.host = "desk01.example.test";
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return reply;
  }
};

TEST_F(DispatchGetConfigurationTest, NewClientGetsASessionCookie) {
  const ClientReply reply = Post();
  ASSERT_FALSE(reply.new_session_cookie.empty());
  const int id = SessionGetID(reply.new_session_cookie);
  EXPECT_EQ(SessionGetState(id), SessionState::kAllocated);
  EXPECT_NE(reply.text.find("<configuration><result>ok</result><broker-guid>"), std::string::npos);
}

TEST_F(DispatchGetConfigurationTest, SignedInClientIsTurnedAway) {
  CORE::corestring cookie;
  // Marking an allocated session as authenticated stands in for a signed-in client. The dispatcher
  // refuses it and gives out no new cookie.
  SessionSetAuthenticated(SessionAllocate(&cookie), "windows-password");
  const ClientReply reply = Post(cookie);
  EXPECT_TRUE(reply.new_session_cookie.empty());
  EXPECT_NE(reply.text.find("<configuration><result>error</result><error-code>"
                            "ALREADY_AUTHENTICATED</error-code><error-message>Already "
                            "authenticated</error-message></configuration>"),
            std::string::npos)
      << reply.text;
}

TEST_F(DispatchGetConfigurationTest, SignedOutClientGetsAFreshSession) {
  CORE::corestring cookie;
  // A session that is allocated but not signed in is not reused. The client gets a new cookie and
  // a new id.
  const int old_id = SessionAllocate(&cookie);
  const ClientReply reply = Post(cookie);
  ASSERT_FALSE(reply.new_session_cookie.empty());
  EXPECT_NE(reply.new_session_cookie, cookie);
  EXPECT_NE(SessionGetID(reply.new_session_cookie), old_id);
  EXPECT_EQ(SessionGetState(old_id), SessionState::kAllocated);  // ends by its own timeout
}

// A flood of "get-configuration" from one place takes only that address's share of the table.
TEST_F(DispatchGetConfigurationTest, OneAddressGetsOnlyItsShareOfNewSessions) {
  int given = 0;
  // Of 70 tries from one address, exactly 64 get a cookie, so 64 is that address's share here.
  for (int i = 0; i < 70; ++i) given += !Post("", "2001:db8:5:6::1").new_session_cookie.empty();
  EXPECT_EQ(given, 64);
  // This address shares its first four groups with the flooding one and is refused as well, so the
  // count covers more than the exact address. The address at 252 differs in the fourth group and
  // still gets a session.
  const ClientReply refused = Post("", "2001:db8:5:6::abcd");
  EXPECT_NE(refused.text.find("Failed to allocate session"), std::string::npos) << refused.text;
  EXPECT_FALSE(Post("", "2001:db8:5:7::1").new_session_cookie.empty());
}

}  // namespace
}  // namespace xmlapi
