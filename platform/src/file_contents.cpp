/*
 * Reads a whole file into a string in 64 KiB chunks. System-call failures become platform error
 * codes through ErrorFromErrno, and running out of memory becomes kErrorNotEnoughMemory. *contents
 * changes only on success.
 */
#include "platform/file_contents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "errno_error.h"

namespace platform {
namespace {

// Closes the descriptor however the read ends.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // The destructor closes the descriptor on every return path of ReadAll, including errors and
  // exceptions.
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

uint32_t ReadAll(const std::string& path, std::string* contents) {
  // O_CLOEXEC keeps the descriptor from passing into programs started through exec.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return internal::ErrorFromErrno(errno);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = read(file.get(), buffer, sizeof buffer);
    // An interrupted read is retried, not reported.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return internal::ErrorFromErrno(errno);
    // A zero-byte read marks end of file, which is the only way out of the loop with success.
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  *contents = std::move(bytes);
  return kErrorSuccess;
}

}  // namespace

uint32_t ReadFileContents(const std::string& path, std::string* contents) {
  try {
    return ReadAll(path, contents);
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
}

}  // namespace platform
