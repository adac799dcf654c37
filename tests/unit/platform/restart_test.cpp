#include "platform/restart.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"

namespace {

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistry(platform::NewMemoryRegistry()); }

  static void SetCommand(const std::string& command) {
    ASSERT_EQ(platform::Registry().SetValue(platform::kMachineFactsKey, "RestartCommand",
                                            platform::RegValue::Sz("RestartCommand", command)),
              0u);
  }

  // True when this process has no child left, running or unreaped.
  static bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }
};

TEST_F(RestartTest, NoCommandIsNotSupported) {
  EXPECT_EQ(platform::InitiateRestart(), platform::kErrorNotSupported);
  SetCommand("   ");
  EXPECT_EQ(platform::InitiateRestart(), platform::kErrorNotSupported);
  EXPECT_EQ(platform::FormatError(platform::kErrorNotSupported), "The request is not supported.");
}

TEST_F(RestartTest, MissingProgramIsFileNotFound) {
  SetCommand("/nonexistent/restart-the-machine now");
  EXPECT_EQ(platform::InitiateRestart(), platform::kErrorFileNotFound);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(RestartTest, ProgramThatCannotRunIsAccessDenied) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("restart_test_dir." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  SetCommand(dir.string());  // a directory cannot be executed
  EXPECT_EQ(platform::InitiateRestart(), platform::kErrorAccessDenied);
  std::filesystem::remove(dir);
}

// The command's words reach the program one by one, without a shell (the ';' stays a word), and
// the call answers before the program ends; no child is left behind to reap.
TEST_F(RestartTest, CommandRunsDetachedWithItsWords) {
  std::filesystem::path marker =
      std::filesystem::temp_directory_path() / ("restart_test_marker." + std::to_string(getpid()));
  std::filesystem::remove(marker);
  SetCommand("/bin/sh  -c  echo${IFS}\"$0\">" + marker.string() + " ;");
  EXPECT_EQ(platform::InitiateRestart(), 0u);
  EXPECT_TRUE(NoChildLeft());
  std::error_code error;
  for (int i = 0; i < 1000 && std::filesystem::file_size(marker, error) != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(std::filesystem::file_size(marker, error), 2u) << "the program did not write \";\"";
  std::filesystem::remove(marker);
}

// A descriptor the service holds open (a listening socket, the state file) must not live on in
// the command, even one opened without close-on-exec.
TEST_F(RestartTest, CommandInheritsNoDescriptorOfTheService) {
  int held = open("/dev/null", O_RDONLY);
  ASSERT_GT(held, 2);
  std::filesystem::path marker =
      std::filesystem::temp_directory_path() / ("restart_test_fds." + std::to_string(getpid()));
  std::filesystem::remove(marker);
  const std::string out = ">" + marker.string();
  SetCommand("/bin/sh -c test${IFS}-e${IFS}/proc/$$/fd/" + std::to_string(held) +
             "&&echo${IFS}inherited" + out + "||echo${IFS}closed" + out);
  EXPECT_EQ(platform::InitiateRestart(), 0u);
  std::string seen;
  for (int i = 0; i < 1000 && seen.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream(marker) >> seen;
  }
  EXPECT_EQ(seen, "closed");
  close(held);
  std::filesystem::remove(marker);
}

}  // namespace
