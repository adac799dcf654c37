/*
 * Checks how a socket error number becomes a listener error that carries a Windows-style result
 * code and message strings, and how LogListenerFailure writes such an error to the log. The first
 * test runs a table of error numbers through ListenerErrorFromSystem. The log tests capture output
 * through a LogCapture fixture and check the order and count of the lines.
 */
#include "xmlapi/http/listener_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/unit/common/log_capture.h"

namespace xmlapi {
namespace {

// For the first three error numbers the expected message differs from the system text passed in,
// while for EMFILE the expected string is that system text itself.
TEST(ListenerFailureTest, SocketErrorsBecomeWindowsResults) {
  struct Case {
    int error_number;
    uint32_t hresult;
    const char* text;
  };
  const Case kCases[] = {
      {EADDRINUSE, 0x800700B7, "Cannot create a file when that file already exists."},
      {EACCES, 0x80070005, "Access is denied."},
      {EINVAL, 0x80070057, "The parameter is incorrect."},
      {EMFILE, 0x80004005, "Too many open files"},
  };
  for (const Case& c : kCases) {
    ListenerError error = ListenerErrorFromSystem(c.error_number, "Too many open files");
    EXPECT_EQ(error.hresult, c.hresult) << c.error_number;
    ASSERT_EQ(error.strings.size(), 1u);
    EXPECT_EQ(error.strings[0], c.text);
  }
}

class FailureLogTest : public ::testing::Test {
 protected:
  std::string Log() { return log_.Text(); }
  testing::LogCapture log_;
};

TEST_F(FailureLogTest, ReportsTheResultThenEachErrorString) {
  LogListenerFailure(ListenerError{0x800700B7, {"first", "second"}});
  std::string log = Log();
  // The result code is built in upper-case hex, but the log is expected to show it in lower case
  // after "errorCode=0x".
  size_t failure = log.find("Failure: errorCode=0x800700b7");
  size_t first = log.find("first");
  size_t second = log.find("second");
  ASSERT_NE(failure, std::string::npos) << log;
  // Comparing the find positions requires the result line first, followed by the strings in their
  // given order.
  EXPECT_LT(failure, first);
  EXPECT_LT(first, second);
  // An ordinary result code gets no misuse line.
  EXPECT_EQ(log.find("Error due to invalid use WS API."), std::string::npos);
}

// Each of the two misuse codes adds exactly one such line, even with no error strings, so two
// calls give a count of 2.
TEST_F(FailureLogTest, MisuseResultsAreNamedAsSuch) {
  for (uint32_t hresult : {kHresultInvalidArgument, kHresultInvalidOperation}) {
    LogListenerFailure(ListenerError{hresult, {}});
  }
  EXPECT_EQ(log_.Count("Error due to invalid use WS API."), 2u) << Log();
}

}  // namespace
}  // namespace xmlapi
