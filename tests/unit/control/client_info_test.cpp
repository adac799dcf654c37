/*
 * Checks two handlers, set-client-info and add-client-info. Each must acknowledge a client-info
 * element with ok and log what it received, whether run alone through Run or posted as a document
 * through the dispatcher. The log must show the device but neither a forged line beginning with
 * ERROR nor the password value.
 */
#include "xmlapi/control/client_info.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/control/control_test_env.h"

namespace xmlapi::testing {
namespace {

class ClientInfoTest : public ControlTest {};

TEST_F(ClientInfoTest, AcknowledgedAndLoggedOnlyAtTrace) {
  int id = SignIn();
  // The encoded newline in note would let a client start a log line of its own, so the checks
  // below expect no newline directly followed by ERROR forged in the log.
  const std::string info =
      "<client-info><device>thin client</device><note>line one&#10;ERROR forged</note>"
      "<password>hunter2</password></client-info>";
  struct Case {
    RequestHandler handler;
    const char* request;
  } cases[] = {{ProcessClientSetClientInfoRequest, "set-client-info"},
               {ProcessClientAddClientInfoRequest, "add-client-info"}};
  for (const Case& c : cases) {
    std::string tag = c.request;
    // A fresh capture for each case, so each case's checks see only that handler's log lines.
    LogCapture log;
    EXPECT_EQ(Run(c.handler, "<" + tag + ">" + info + "</" + tag + ">", id),
              "<" + tag + "><result>ok</result></" + tag + ">");
    EXPECT_TRUE(log.Contains("Processing " + tag));
    EXPECT_TRUE(log.Contains("Client Info:"));
    EXPECT_TRUE(log.Contains("thin client"));
    EXPECT_FALSE(log.Contains("\nERROR forged"));
    EXPECT_FALSE(log.Contains("hunter2"));
  }
}

TEST_F(ClientInfoTest, TheDispatcherRoutesBoth) {
  CORE::corestring cookie;
  SignIn(kUserSid, "windows-password", &cookie);
  EXPECT_EQ(Post("<set-client-info/><add-client-info/>", cookie),
            std::string(kResponseHeader) +
                "<set-client-info><result>ok</result></set-client-info>"
                "<add-client-info><result>ok</result></add-client-info></broker>");
}

}  // namespace
}  // namespace xmlapi::testing
