#include "platform/restart.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include "errno_error.h"
#include "platform/error.h"
#include "platform/machine_facts.h"

namespace platform {
namespace {

std::vector<std::string> SplitAtSpaces(const std::string& command) {
  std::vector<std::string> words;
  std::istringstream stream(command);
  for (std::string word; std::getline(stream, word, ' ');) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// The command runs in a session of its own, so that it outlives the service and takes no signal
// meant for it. A failed start reports its errno through `report` (closed by a successful exec).
[[noreturn]] void Report(int report, int error) {
  ssize_t written = write(report, &error, sizeof error);
  (void)written;
  _exit(127);
}

// The intermediate child ends at once (the parent reaps it), so the grandchild that runs the
// command is nobody's child here and leaves no zombie behind.
[[noreturn]] void RunDetached(char* const argv[], int report) {
  pid_t grandchild = fork();
  if (grandchild < 0) Report(report, errno);
  if (grandchild > 0) _exit(0);
  setsid();
  // The service's sockets and files (its listening port among them) must not live on in the
  // command: every descriptor past the standard three closes on exec, the report pipe included.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  execvp(argv[0], argv);
  Report(report, errno);
}

// Waits for the intermediate child and reads what the grandchild reported: 0 when its exec
// succeeded (the pipe closed without data), else its errno.
int CollectStartResult(pid_t child, int report) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t got;
  do {
    got = read(report, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

uint32_t StartDetached(const std::vector<std::string>& words) {
  // Everything the child needs is built before fork: after it only async-signal-safe calls run.
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return internal::ErrorFromErrno(errno);
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    return internal::ErrorFromErrno(error);
  }
  if (child == 0) {
    close(pipe_ends[0]);
    RunDetached(argv.data(), pipe_ends[1]);
  }
  close(pipe_ends[1]);
  int error = CollectStartResult(child, pipe_ends[0]);
  close(pipe_ends[0]);
  return internal::ErrorFromErrno(error);
}

}  // namespace

uint32_t InitiateRestart() {
  std::vector<std::string> words = SplitAtSpaces(RestartCommand());
  if (words.empty()) return kErrorNotSupported;
  return StartDetached(words);
}

}  // namespace platform
