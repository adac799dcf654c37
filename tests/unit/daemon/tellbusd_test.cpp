// Runs the real tellbusd with the test plug-in and checks what an operator sees: exit codes,
// standard error, the log file and what the plug-ins were handed.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/state_db.h"

// Lets posix_spawn hand the test's own environment to the daemon.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kTellbusd[] = XMLAPI_BIN_DIR "/tellbusd";
constexpr char kTestPlugin[] = XMLAPI_BIN_DIR "/daemon_test_plugin.so";
// Polling loops give up after this, so a hung daemon fails the test instead of blocking it.
constexpr auto kLimit = std::chrono::seconds(10);  // only bounds a daemon that hangs
constexpr auto kPollStep = std::chrono::milliseconds(5);

// Returns the whole file as bytes; an unreadable or absent file yields an empty string, which the
// polling and journal checks rely on.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before a daemon reads it.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A tellbusd process with its standard error sent to a file.
class Daemon {
 public:
  // argv[0] is the daemon's path followed by the given arguments. The char pointers point into
  // argv_text, which outlives the spawn call, and the array ends with a null.
  Daemon(const std::vector<std::string>& args, const fs::path& stderr_path) {
    std::vector<std::string> argv_text = {kTellbusd};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens the stderr file itself; O_TRUNC gives each daemon a fresh file, so Stderr()
    // shows only the latest run.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // On spawn failure pid_ becomes -1, so started() reports false and the destructor sends no
    // signal.
    if (posix_spawn(&pid_, kTellbusd, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Kills and reaps a daemon still running when a test ends early, so no process or zombie
  // outlives the test.
  ~Daemon() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  void Signal(int signal_number) { kill(pid_, signal_number); }

  // The exit code, or -1 when it ended by a signal or did not end within the limit.
  int WaitForExit() {
    // waitpid with WNOHANG returns 0 while the child still runs; the loop sleeps kPollStep between
    // checks until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(kPollStep);
    }
    // The child is reaped, so pid_ is cleared to keep the destructor from signalling a pid that
    // may be reused.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

class TellbusdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then names the created directory.
    std::string pattern = (fs::temp_directory_path() / "tellbusd_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removes the state directory, journal, logs and plug-in copies together.
  void TearDown() override { fs::remove_all(dir_); }

  // Runs tellbusd to its end (it must stop on its own) and returns its exit code.
  int RunToExit(const std::vector<std::string>& args) {
    // If the daemon does not stop within kLimit, WaitForExit gives -1 and the destructor kills it
    // on return.
    Daemon daemon(args, dir_ / "stderr");
    EXPECT_TRUE(daemon.started());
    return daemon.WaitForExit();
  }

  std::string Stderr() const { return ReadFile(dir_ / "stderr"); }

  // A copy of the test plug-in under its own file name, so that it is loaded as a module of its
  // own with its own parameters.
  std::string PluginCopy(const std::string& name) const {
    const fs::path copy = dir_ / (name + ".so");
    fs::copy_file(kTestPlugin, copy, fs::copy_options::overwrite_existing);
    return copy.string();
  }

  std::string PluginArg(const std::string& name, const std::string& extra = "") const {
    // A plug-in argument is "path,key=value,...". Extra must begin with a comma. Every copy writes
    // to the same journal, labelled by its name.
    return PluginCopy(name) + ",journal=" + Journal().string() + ",name=" + name + extra;
  }

  fs::path Journal() const { return dir_ / "journal"; }
  std::string StateDir() const { return (dir_ / "state").string(); }

  // Waits until the journal holds `line`; false when it does not come within the limit.
  bool WaitForJournalLine(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    // Matching the line with its newline requires a complete line, not a prefix such as "second
    // ini".
    while (ReadFile(Journal()).find(line + "\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(kPollStep);
    }
    return true;
  }

  fs::path dir_;
};

// Import text that sets HKLM\Software\DaemonTest\Greeting to "hello", which the second plug-in
// reads back through its reg parameter.
constexpr char kGoodReg[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Software\\DaemonTest]\n"
    "\"Greeting\"=\"hello\"\n";

TEST_F(TellbusdTest, RunsPluginsUntilStopSignalThenExitsThemInReverse) {
  // Each stop signal is tried in turn, in the same temporary directory.
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal_number));
    // Earlier passes would otherwise leave their lines in the journal and defeat the EndsWith
    // check.
    fs::remove(Journal());
    WriteFile(dir_ / "good.reg", kGoodReg);
    const fs::path log = dir_ / "daemon.log";
    Daemon daemon({"--state-dir", StateDir(), "--import", (dir_ / "good.reg").string(), "--plugin",
                   PluginArg("first", ",colour=blue,empty="), "--plugin",
                   PluginArg("second", ",reg=HKLM\\Software\\DaemonTest\\Greeting"), "--log-level",
                   "debug", "--log-file", log.string()},
                  dir_ / "stderr");
    ASSERT_TRUE(daemon.started());
    // The first plug-in is started before the second, so "second init" means both are up before
    // the signal is sent.
    ASSERT_TRUE(WaitForJournalLine("second init")) << Stderr();

    daemon.Signal(signal_number);
    EXPECT_EQ(daemon.WaitForExit(), 0) << Stderr();
    const std::string journal = ReadFile(Journal());
    // Parameters are journalled in the order given, and an empty value still appears as "empty=".
    EXPECT_THAT(journal, HasSubstr("first param colour=blue\nfirst param empty=\nfirst init\n"));
    EXPECT_THAT(journal, HasSubstr("second reg=hello\nsecond init\n"));
    // Plug-ins exit in reverse of the order they were started.
    EXPECT_THAT(journal, testing::EndsWith("second exit\nfirst exit\n"));
    const std::string log_text = ReadFile(log);
    EXPECT_THAT(log_text, HasSubstr("tellbusd started"));
    EXPECT_THAT(log_text, HasSubstr("tellbusd stopped"));
    EXPECT_THAT(Stderr(), Not(HasSubstr("tellbusd started"))) << "log lines belong in the file";
  }
}

TEST_F(TellbusdTest, BadCommandLinePrintsUsage) {
  // Each of these command lines must end with exit code 2 and the usage text. They include: no
  // arguments, no --state-dir, an option without its value, an unknown option, an unknown log
  // level, a plug-in parameter without '=', an empty plug-in path, and log-target combinations the
  // daemon rejects.
  const std::vector<std::vector<std::string>> command_lines = {
      {},
      {"--plugin", kTestPlugin},
      {"--state-dir"},
      {"--state-dir", "x", "--colour", "blue"},
      {"--state-dir", "x", "--log-level", "loud"},
      {"--state-dir", "x", "--plugin", std::string(kTestPlugin) + ",novalue"},
      {"--state-dir", "x", "--plugin", ",a=b"},
      {"--state-dir", "x", "--log-target", "syslog"},
      {"--state-dir", "x", "--log-target", "file"},
      {"--state-dir", "x", "--log-target", "journal", "--log-file", "x.log"},
  };
  for (const auto& args : command_lines) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(RunToExit(args), 2);
    EXPECT_THAT(Stderr(), HasSubstr("usage: tellbusd --state-dir DIR"));
  }
}

TEST_F(TellbusdTest, HelpAndVersionPrintAndExitWithoutAStateDirectory) {
  const fs::path out = dir_ / "stdout";
  struct Case {
    std::string option;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"--help", {"usage: tellbusd --state-dir DIR", "--log-target TARGET", "WATCHDOG=1"}},
      {"--version", {"tellbusd 1."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    // Runs through the shell so stdout can be redirected to a file; no --state-dir is given.
    const std::string command = std::string(kTellbusd) + " " + c.option + " > " + out.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const std::string& text : c.expected) EXPECT_THAT(ReadFile(out), HasSubstr(text));
  }
}

// Each failure to start must give exit code 1 and a specific message, never the usage text.
TEST_F(TellbusdTest, StartFailuresExitWithOne) {
  const fs::path not_a_db = dir_ / "broken";
  fs::create_directories(not_a_db);
  // A state.db that is plain text; the last check requires the daemon to leave it unchanged.
  WriteFile(not_a_db / "state.db", "this is no database, just text that is long enough\n");
  // A real shared library that lacks the plug-in entry points.
  const std::string no_entry_points = XMLAPI_BIN_DIR "/libtellbus.so";
  const fs::path open_vault_key = dir_ / "open_vault_key";
  fs::create_directories(open_vault_key);
  WriteFile(open_vault_key / "keyvault.key", std::string(32, 'k'));
  // A 32-byte master key readable by group and others, mode 0644, which the daemon must refuse.
  fs::permissions(open_vault_key / "keyvault.key", fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* stderr_text;
  };
  const Case cases[] = {
      {"missing plug-in",
       {"--state-dir", StateDir(), "--plugin", (dir_ / "none.so").string()},
       "cannot load plug-in"},
      {"module without entry points",
       {"--state-dir", StateDir(), "--plugin", no_entry_points},
       "has no entry point PluginInit"},
      {"state file not a database", {"--state-dir", not_a_db.string()}, "tellbusd: "},
      {"log file cannot be opened",
       {"--state-dir", StateDir(), "--log-file", (dir_ / "no/such/dir/log").string()},
       "cannot open log file"},
      {"key vault's master key open to others",
       {"--state-dir", open_vault_key.string()},
       "keyvault.key is open to group or others (mode 0644)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RunToExit(c.args), 1);
    EXPECT_THAT(Stderr(), HasSubstr(c.stderr_text));
    EXPECT_THAT(Stderr(), Not(HasSubstr("usage:")));
  }
  EXPECT_THAT(ReadFile(not_a_db / "state.db"), HasSubstr("no database")) << "left untouched";
}

// When the second plug-in's init fails, the first, already started, must still get its exit call.
// The failed one is never journalled as started.
TEST_F(TellbusdTest, FailingPluginInitExitsTheOnesAlreadyStarted) {
  EXPECT_EQ(RunToExit({"--state-dir", StateDir(), "--plugin", PluginArg("good"), "--plugin",
                       PluginArg("bad", ",fail_init=1")}),
            1);
  EXPECT_THAT(Stderr(), HasSubstr("PluginInit returned false"));
  const std::string journal = ReadFile(Journal());
  EXPECT_THAT(journal, HasSubstr("good init\n"));
  EXPECT_THAT(journal, Not(HasSubstr("bad init\n")));
  EXPECT_THAT(journal, testing::EndsWith("good exit\n"));
}

// One bad import file makes the whole import fail. Nothing is written to the state database and no
// plug-in starts.
TEST_F(TellbusdTest, BadImportChangesNothingAndStartsNoPlugin) {
  WriteFile(dir_ / "good.reg", kGoodReg);
  WriteFile(dir_ / "bad.reg", "Windows Registry Editor Version 5.00\n\n[HKEY_NOWHERE\\x\n");
  EXPECT_EQ(RunToExit({"--state-dir", StateDir(), "--import", (dir_ / "good.reg").string(),
                       "--import", (dir_ / "bad.reg").string(), "--plugin", PluginArg("p")}),
            1);
  EXPECT_THAT(Stderr(), HasSubstr("bad.reg"));
  EXPECT_FALSE(fs::exists(Journal())) << "no plug-in may start after a failed import";

  std::shared_ptr<platform::StateDb> state;
  std::string message;
  // Open returns 0 on success and fills message otherwise; reopening the state directory shows
  // what the daemon committed.
  ASSERT_EQ(platform::StateDb::Open(StateDir(), &state, &message), 0u) << message;
  EXPECT_FALSE(state->registry()->KeyExists("HKLM\\Software\\DaemonTest"))
      << "the good file before the bad one must not be imported either";
}

}  // namespace
