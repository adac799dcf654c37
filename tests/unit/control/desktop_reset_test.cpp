/*
 * Tests the reset-desktop and perform-action handlers. They run the RestartCommand machine fact
 * only when resetEnabled is true by setting or by policy; otherwise they answer
 * RESET_DESKTOP_ERROR or UNRECOGNIZED_CONTENT. The fixture points the restart command at a marker
 * file in the temp directory, so a started command shows up as that file appearing. The marker is
 * removed before and after each test. Handlers are run alone through Run, and once together
 * through the dispatcher with Post.
 */
#include "xmlapi/control/desktop_reset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/unit/common/log_capture.h"
#include "tests/unit/control/control_test_env.h"

namespace xmlapi::testing {
namespace {

// The restart command of these tests writes a marker file instead of restarting anything.
class DesktopResetTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // The process id in the name keeps concurrent test processes from sharing a marker. Removing
    // it first keeps a leftover file from a previous run from passing MarkerWritten.
    marker_ = std::filesystem::temp_directory_path() /
              ("desktop_reset_marker." + std::to_string(getpid()));
    std::filesystem::remove(marker_);
  }
  void TearDown() override {
    std::filesystem::remove(marker_);
    ControlTest::TearDown();
  }

  // touch creates the marker, which is the only effect of a restart that these tests check for.
  void UseMarkerCommand() { SetMachineFact("RestartCommand", "touch " + marker_.string()); }
  bool MarkerWritten() const {
    // Polls for up to 3000 ms instead of checking once, so a command still running when the
    // handler returns is not counted as missing.
    return Eventually([&] { return std::filesystem::exists(marker_); },
                      std::chrono::milliseconds(3000));
  }
  // Gives a command that was wrongly started the time to write its marker.
  bool MarkerStaysAbsent() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return !std::filesystem::exists(marker_);
  }

  std::filesystem::path marker_;
};

// The full error element a refused or failed reset appends, e.g.
// ResetError("perform-action-reset", ...) for a perform-action of type reset.
std::string ResetError(const std::string& element, const std::string& user_message) {
  return "<" + element +
         "><result>error</result><error-code>RESET_DESKTOP_ERROR</error-code>"
         "<error-message>Reset failed</error-message><user-message>" +
         user_message + "</user-message></" + element + ">";
}

TEST_F(DesktopResetTest, RefusedWithoutTryingWhenResetIsNotEnabled) {
  UseMarkerCommand();
  // The empty string leaves resetEnabled unset, so the default is checked first; later cases
  // overwrite the value, and each run signs in a new session.
  for (const char* setting : {"", "false", "no"}) {
    if (*setting != '\0') SetSetting("resetEnabled", setting);
    EXPECT_EQ(Run(ProcessClientResetDesktop, "<reset-desktop/>", SignIn()),
              ResetError("reset-desktop", "Reset is not allowed for this desktop"))
        << setting;
  }
  // Checked once after all three runs: none of them may have started the command.
  EXPECT_TRUE(MarkerStaysAbsent());
}

TEST_F(DesktopResetTest, PolicyEnablesResetOverTheSetting) {
  // The plug-in's own key says false while the policy says true; the ok answer and the written
  // marker show that the policy wins.
  SetSetting("resetEnabled", "false");
  SetPolicy("resetEnabled", "true");
  UseMarkerCommand();
  LogCapture log;
  EXPECT_EQ(Run(ProcessClientResetDesktop, "<reset-desktop/>", SignIn()),
            "<reset-desktop><result>ok</result></reset-desktop>");
  EXPECT_TRUE(MarkerWritten());
  // InOrder requires the restart line to appear after the processing line, not merely both to be
  // logged.
  EXPECT_TRUE(log.InOrder("ProcessClientResetDesktopRequest: Processing reset-desktop",
                          "ProcessClientResetDesktopRequest: Operating system restart requested"));
}

TEST_F(DesktopResetTest, RestartThatCannotStartAnswersTheSystemText) {
  SetSetting("resetEnabled", "true");
  struct Case {
    const char* command;  // "" for none configured
    const char* text;
  } cases[] = {
      {"", "The request is not supported."},
      {"/nonexistent/restart now", "The system cannot find the file specified."},
  };
  for (const Case& c : cases) {
    if (*c.command != '\0') SetMachineFact("RestartCommand", c.command);
    LogCapture log;
    std::string text = std::string("Operating system restart request failed - ") + c.text;
    EXPECT_EQ(Run(ProcessClientResetDesktop, "<reset-desktop/>", SignIn()),
              ResetError("reset-desktop", text));
    EXPECT_TRUE(log.Contains("ProcessClientResetDesktopRequest: " + text));
  }
}

// One perform-action request with either its exact failing reply or, when answer is empty, the
// element its ok reply must use.
struct ActionCase {
  const char* request;
  const char* answer;  // "" for a restart answered ok in `element`
  const char* element;
};

// Type matching ignores case, and both reset and restart run the command, each answering in its
// own element. The unknown type is echoed in lower case (Shutdown becomes shutdown). A type
// outside desktop counts as missing desktop info, and a desktop without a type as missing type.
const ActionCase kActionCases[] = {
    {"<perform-action><desktop><type>RESET</type></desktop></perform-action>", "",
     "perform-action-reset"},
    {"<perform-action><desktop><type>Restart</type></desktop></perform-action>", "",
     "perform-action-restart"},
    {"<perform-action><desktop><type>Shutdown</type></desktop></perform-action>",
     "<result>error</result><error-code>UNRECOGNIZED_CONTENT</error-code>"
     "<error-message>Unrecognized perform action request type shutdown</error-message>",
     ""},
    {"<perform-action><type>reset</type></perform-action>",
     "<result>error</result><error-code>UNRECOGNIZED_CONTENT</error-code>"
     "<error-message>Perform action request is missing desktop info.</error-message>",
     ""},
    {"<perform-action><desktop><name>x</name></desktop></perform-action>",
     "<result>error</result><error-code>UNRECOGNIZED_CONTENT</error-code>"
     "<error-message>Perform action request is missing type.</error-message>",
     ""},
};

TEST_F(DesktopResetTest, PerformActionTypes) {
  SetSetting("resetEnabled", "true");
  UseMarkerCommand();
  for (const ActionCase& c : kActionCases) {
    // Removed before each case, so MarkerWritten reflects only that case's command.
    std::filesystem::remove(marker_);
    std::string answer = Run(ProcessClientPerformActionRequest, c.request, SignIn());
    if (*c.answer != '\0') {
      EXPECT_EQ(answer, c.answer) << c.request;
      continue;
    }
    std::string element = c.element;
    EXPECT_EQ(answer, "<" + element + "><result>ok</result></" + element + ">") << c.request;
    EXPECT_TRUE(MarkerWritten()) << c.request;
  }
}

TEST_F(DesktopResetTest, PerformActionRefusedWhenResetIsNotEnabled) {
  // No resetEnabled is written in this test, so the refusal comes from the default.
  EXPECT_EQ(Run(ProcessClientPerformActionRequest,
                "<perform-action><desktop><type>reset</type></desktop></perform-action>", SignIn()),
            ResetError("perform-action-reset", "Reset is not allowed for this desktop"));
}

TEST_F(DesktopResetTest, TheDispatcherRoutesBothRequests) {
  SetSetting("resetEnabled", "true");
  CORE::corestring cookie;
  SignIn(kUserSid, "windows-password", &cookie);
  // No RestartCommand is set, so reset-desktop fails with the not-supported text, and reboot is
  // not a known action type. Finding both answers in one response document shows the dispatcher
  // sent each element to its own handler.
  std::string answer = Post(
      "<reset-desktop/><perform-action><desktop><type>reboot</type></desktop></perform-action>",
      cookie);
  EXPECT_NE(answer.find(ResetError("reset-desktop",
                                   "Operating system restart request failed - "
                                   "The request is not supported.")),
            std::string::npos)
      << answer;
  EXPECT_NE(answer.find("Unrecognized perform action request type reboot"), std::string::npos)
      << answer;
}

}  // namespace
}  // namespace xmlapi::testing
