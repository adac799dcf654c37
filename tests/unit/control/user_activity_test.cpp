#include "xmlapi/control/user_activity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/control/control_test_env.h"
#include "xmlapi/control/sso_lock.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {
namespace {

constexpr const char* kOk = "<set-last-user-activity><result>ok</result></set-last-user-activity>";
constexpr const char* kOutOfSequence =
    "<set-last-user-activity><result>error</result><error-code>OUT_OF_SEQUENCE_ERROR</error-code>"
    "<error-message>Last user activity earlier than previously reported</error-message>"
    "</set-last-user-activity>";
constexpr const char* kInvalid =
    "<set-last-user-activity><result>error</result><error-code>INVALID_CONTENT</error-code>"
    "<error-message>Invalid content</error-message><user-message>Invalid content when reporting "
    "last user activity</user-message></set-last-user-activity>";

std::string Report(const char* value) {
  if (value == nullptr) return "<set-last-user-activity/>";
  return std::string("<set-last-user-activity><last-user-activity>") + value +
         "</last-user-activity></set-last-user-activity>";
}

// One report after the clock moved `advance` seconds; `last` is the stored last activity
// afterwards, in seconds after the sign-in.
struct Step {
  int64_t advance;
  const char* value;  // null: no last-user-activity element
  const char* answer;
  int64_t last;
  const char* logged;  // the warning line, "" for none
};

// The user signs in at 0; each step runs on the state the steps before it left.
const Step kSequence[] = {
    {0, "0", kOk, 0, ""},
    {10, "5", kOk, 5, ""},
    {0, "6", kOk, 4, ""},  // one second earlier than stored: accepted
    {0, "8", kOutOfSequence, 4, "Invalid last-user-activity \"8\" OUT_OF_SEQUENCE_ERROR"},
    {0, "-5", kInvalid, 4, "Invalid last-user-activity \"-5\""},
    {0, "abc", kInvalid, 4, "Invalid last-user-activity \"abc\""},
    {0, "", kInvalid, 4, "Invalid last-user-activity \"0\""},
    {0, nullptr, kInvalid, 4, "Invalid last-user-activity \"0\""},
    {0, " 3", kInvalid, 4, ""},
    // Larger than a signed 64-bit number: it would wrap into the future.
    {0, "9223372036854775808", kInvalid, 4, "Invalid last-user-activity \"9223372036854775808\""},
    {0, "18446744073709551621", kInvalid, 4, ""},
    // The largest number that fits goes far back in time: out of sequence.
    {0, "9223372036854775807", kOutOfSequence, 4, ""},
    {100, "0", kOk, 110, ""},
    {0, "1", kOk, 109, ""},
    {0, "3", kOutOfSequence, 109, ""},
};

class UserActivityTest : public ControlTest {};

TEST_F(UserActivityTest, ReportsMustKeepInSequence) {
  int id = SignIn();
  int step = 0;
  for (const Step& s : kSequence) {
    SCOPED_TRACE("step " + std::to_string(step++));
    platform::AdvanceClock(s.advance);
    LogCapture log;
    EXPECT_EQ(Run(ProcessClientSetLastUserActivityRequest, Report(s.value), id), s.answer);
    EXPECT_EQ(SessionGetLastUserActivity(id), kStartTime + s.last);
    EXPECT_TRUE(log.Contains("Processing set-last-user-activity"));
    if (*s.logged != '\0') {
      EXPECT_TRUE(log.Contains(s.logged)) << log.Text();
    }
  }
}

TEST_F(UserActivityTest, AReportedValueStaysOnItsLogLine) {
  int id = SignIn();
  LogCapture log;
  EXPECT_EQ(Run(ProcessClientSetLastUserActivityRequest, Report("1&#10;ERROR forged line"), id),
            kInvalid);
  EXPECT_TRUE(log.Contains("Invalid last-user-activity \"1 ERROR forged line\""));
  EXPECT_FALSE(log.Contains("\nERROR forged"));
}

TEST_F(UserActivityTest, TheReportedActivityCountsDownTheLock) {
  SetSetting("userIdleTimeout", "900");
  int id = SignIn();
  SessionAddClientFeature(id, "lastUserActivity");
  platform::AdvanceClock(500);
  EXPECT_EQ(Run(ProcessClientSetLastUserActivityRequest, Report("100"), id), kOk);
  EXPECT_EQ(Run(ProcessClientGetAuthenticationStatusRequest, "<get-authentication-status/>", id),
            "<authentication-status><result>ok</result><sso>unlocked</sso>"
            "<time-to-sso-lock>800</time-to-sso-lock></authentication-status>");
}

}  // namespace
}  // namespace xmlapi::testing
