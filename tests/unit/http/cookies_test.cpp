/*
 * Checks how ReadRequestCookies splits a Cookie header into a session cookie and a location id,
 * and how BuildSetCookies turns those values back into Set-Cookie lines. One parameterized body
 * runs every header case and compares both values. It also checks whether a new location id was
 * generated, which happens exactly when the header gave no usable location cookie. Two further
 * tests cover the shape of a generated id and the order and attributes of the reply lines.
 */
#include "xmlapi/http/cookies.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace xmlapi {
namespace {

struct CookieCase {
  const char* header;
  const char* session_cookie;
  const char* location_id;
  bool location_made;  // the client had no usable location cookie
};
// Lets gtest show a failing case by its header text instead of a byte dump of the struct.
void PrintTo(const CookieCase& c, std::ostream* out) { *out << '"' << c.header << '"'; }

class CookieHeaderTest : public ::testing::TestWithParam<CookieCase> {};

TEST_P(CookieHeaderTest, ReadsBothCookies) {
  const CookieCase& c = GetParam();
  RequestCookies cookies = ReadRequestCookies(c.header);
  EXPECT_EQ(cookies.session_cookie, c.session_cookie);
  EXPECT_EQ(cookies.location_id, c.location_id);
  // location_made is compared with whether new_location_id is non-empty, so a case that supplies a
  // usable location cookie must leave new_location_id empty.
  EXPECT_EQ(!cookies.new_location_id.empty(), c.location_made);
}

// The cases show where the session value ends: at ';', ',', ':' or trailing whitespace. The cookie
// may stand anywhere in the header, and an empty or blank value counts as absent. When both
// location cookie names are present, the second name listed wins whatever their order in the
// header.
INSTANTIATE_TEST_SUITE_P(
    Headers, CookieHeaderTest,
    ::testing::Values(
        CookieCase{"", "", "", true}, CookieCase{"JSESSIONID=abc", "abc", "", true},
        CookieCase{"JSESSIONID=abc; other=1", "abc", "", true},
        CookieCase{"JSESSIONID=abc,def", "abc", "", true},
        CookieCase{"JSESSIONID=abc:def", "abc", "", true},
        CookieCase{"JSESSIONID=abc \t\r\n", "abc", "", true},
        CookieCase{"other=1; JSESSIONID=abc", "abc", "", true},
        // The name is matched as written: another case is a different cookie.
        CookieCase{"jsessionid=abc", "", "", true}, CookieCase{"JSESSIONID=", "", "", true},
        CookieCase{"com.velmora.vdi.broker.location.id=L1; JSESSIONID=abc", "abc", "L1", false},
        CookieCase{"JSESSIONID=abc; com.velmora.vdi.broker.location.id=L1 ", "abc", "L1", false},
        CookieCase{"com.dakmere.vdi.broker.location.id=OLD", "", "OLD", false},
        CookieCase{"com.dakmere.vdi.broker.location.id=OLD; com.velmora.vdi.broker.location.id=NEW",
                   "", "NEW", false},
        CookieCase{"com.velmora.vdi.broker.location.id=", "", "", true},
        CookieCase{"com.velmora.vdi.broker.location.id=  ", "", "", true}));

TEST(CookieTest, GeneratedLocationIdIsAFreshGuidWithoutDashes) {
  // Comparing two generated ids catches a fixed value; each must be 32 characters with no dashes.
  CORE::corestring first = ReadRequestCookies("").new_location_id;
  CORE::corestring second = ReadRequestCookies("JSESSIONID=abc").new_location_id;
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find('-'), std::string::npos);
  EXPECT_NE(first, second);
}

TEST(CookieTest, SetCookieLinesKeepTheirOrderAndAttributes) {
  // With both values empty no lines come back; otherwise the location line comes first and carries
  // an expires attribute, and the session line ends with "HttpOnly;".
  EXPECT_TRUE(BuildSetCookies("", "").empty());
  EXPECT_EQ(BuildSetCookies("L1", "S1"),
            (std::vector<std::string>{"com.velmora.vdi.broker.location.id=L1; Path=/; HttpOnly; "
                                      "expires=Tue, 01-Jan-2036 00:00:01 GMT",
                                      "JSESSIONID=S1; Path=/; HttpOnly;"}));
  EXPECT_EQ(BuildSetCookies("", "S1"),
            std::vector<std::string>{"JSESSIONID=S1; Path=/; HttpOnly;"});
}

}  // namespace
}  // namespace xmlapi
