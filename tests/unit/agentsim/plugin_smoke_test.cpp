// agentsim.so as tellbusd loads it: parameters, start-up refusals and the control API.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_client.h"

// Passed to posix_spawn so the daemon inherits this process's environment.
extern char** environ;

namespace agentsim {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Build-time directory holding both tellbusd and agentsim.so.
const std::string kBinDir = XMLAPI_BIN_DIR;
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(20);

// A fresh directory from mkdtemp for the daemon's state, log and input files, removed with its
// contents on destruction.
class StateDir {
 public:
  StateDir() {
    char name[] = "/tmp/agentsim_smoke_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~StateDir() { fs::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name)) << text;
    return File(name);
  }
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

pid_t StartTellbusd(const StateDir& dir, const std::string& plugin_params) {
  // The imported registry names the computer SMOKEHOST, which the /state check expects as the
  // machine's only domain.
  const std::string reg = dir.Write("machine.reg",
                                    "Windows Registry Editor Version 5.00\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\Platform]\r\n"
                                    "\"ComputerName\"=\"SMOKEHOST\"\r\n");
  std::vector<std::string> args = {kBinDir + "/tellbusd",
                                   "--state-dir",
                                   dir.path(),
                                   "--import",
                                   reg,
                                   "--log-file",
                                   dir.File("log"),
                                   "--plugin",
                                   kBinDir + "/agentsim.so" + plugin_params};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn runs argv[0] as a path without searching PATH; argv points into args, which
  // outlives the call.
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// The exit code, or -1 when the daemon is still running at the limit.
int WaitForExit(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  int status = 0;
  // WNOHANG keeps the wait polling until the limit; an exit by signal also counts as -1.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > limit) return -1;
    std::this_thread::sleep_for(kPollStep);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The port of the control API, from the simulator's start-up line; 0 when it never comes.
uint16_t WaitForControlPort(const std::string& log_path) {
  // Port 0 in the control parameter lets the system pick, so the chosen port is read back from the
  // log. The whole log is searched again on each poll.
  static const std::regex kListening("agentsim control API listening on 127\\.0\\.0\\.1:(\\d+)");
  const auto limit = std::chrono::steady_clock::now() + kStartLimit;
  while (std::chrono::steady_clock::now() < limit) {
    std::smatch match;
    const std::string log = ReadFile(log_path);
    if (std::regex_search(log, match, kListening)) return std::stoi(match[1]);
    std::this_thread::sleep_for(kPollStep);
  }
  return 0;
}

TEST(PluginSmokeTest, ServesDefaultMachineAndStopsCleanly) {
  StateDir dir;
  const pid_t daemon = StartTellbusd(dir, ",control=127.0.0.1:0");
  const uint16_t port = WaitForControlPort(dir.File("log"));
  ASSERT_NE(port, 0) << ReadFile(dir.File("log"));

  const testing::HttpResult state = testing::Http(port, "GET", "/state");
  EXPECT_EQ(state.status, 200);
  EXPECT_EQ(state.body["protocols"], json::array({"BRISQ", "RDP", "PCOIP"}));
  EXPECT_EQ(state.body["domains"], json::array({"SMOKEHOST"}));

  // SIGTERM must end the daemon with exit code 0.
  kill(daemon, SIGTERM);
  EXPECT_EQ(WaitForExit(daemon), 0);
}

TEST(PluginSmokeTest, BadStartStopsTheDaemonNamingTheProblem) {
  StateDir dir;
  const std::string scenario = dir.Write("scenario.json", R"({"maxSessions": "two"})");
  // Both cases share one state directory and log path; each bad parameter must make the daemon
  // exit with 1 and log the given text.
  const struct {
    std::string params;
    const char* logged;
  } cases[] = {
      {",scenario=" + scenario, "member 'maxSessions' must be an integer"},
      {",control=192.0.2.1:0", "not a loopback address"},
  };
  for (const auto& c : cases) {
    const pid_t daemon = StartTellbusd(dir, c.params);
    EXPECT_EQ(WaitForExit(daemon), 1) << c.params;
    EXPECT_NE(ReadFile(dir.File("log")).find(c.logged), std::string::npos) << c.params;
  }
}

}  // namespace
}  // namespace agentsim
