// The body limits of a posted document, through the real dispatcher.

#include <gtest/gtest.h>

#include <string>

#include "http_test_env.h"
#include "xmlapi/http/request_body.h"

namespace xmlapi::testing {
namespace {

// A "set-locale" document padded with blanks to exactly `size` bytes.
std::string SetLocaleDocumentOfSize(size_t size) {
  std::string head = "<?xml version=\"1.0\"?><broker version=\"15.0\">";
  std::string tail = "<set-locale><locale>en_US</locale></set-locale></broker>";
  return head + std::string(size - head.size() - tail.size(), ' ') + tail;
}

class RequestLimitTest : public HttpTest {};

TEST_F(RequestLimitTest, BodyAtTheLimitIsDispatched) {
  HttpReply reply = Send(Post(SetLocaleDocumentOfSize(1'048'576)));
  ASSERT_TRUE(reply.sent);
  EXPECT_EQ(reply.status_code, 200);
  EXPECT_NE(reply.body.find("<set-locale><result>ok</result></set-locale>"), std::string::npos)
      << reply.body;
}

// A document over the limit gets a protocol answer, not an HTTP error, and none of its own
// requests is run.
TEST_F(RequestLimitTest, BodyOverTheLimitIsAnsweredAsTooLarge) {
  for (size_t size : {size_t{1'048'577}, kBodyHeapBytes}) {
    SCOPED_TRACE(size);
    HttpReply reply = Send(Post(SetLocaleDocumentOfSize(size)));
    ASSERT_TRUE(reply.sent);
    EXPECT_EQ(reply.status_code, 200);
    EXPECT_EQ(reply.content_type, "text/xml;charset=UTF-8");
    EXPECT_NE(reply.body.find("UNRECOGNIZED_CONTENT"), std::string::npos) << reply.body;
    EXPECT_NE(reply.body.find("content-blocked-as-too-large"), std::string::npos);
    EXPECT_EQ(reply.body.find("set-locale"), std::string::npos);
  }
}

TEST_F(RequestLimitTest, BodyBeyondTheHeapGetsNoReply) {
  HttpReply reply = Send(Post(SetLocaleDocumentOfSize(kBodyHeapBytes + 1)));
  EXPECT_FALSE(reply.sent);
}

}  // namespace
}  // namespace xmlapi::testing
