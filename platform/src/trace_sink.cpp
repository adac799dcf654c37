#include "platform/trace_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include "platform/error.h"

namespace platform {

namespace {

constexpr size_t kHeaderSize = 7;  // event id, opcode, length

std::mutex g_mu;
int g_fd = -1;  // the trace file, or -1 when none; under g_mu

uint32_t OpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return kErrorFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
      return kErrorAccessDenied;
    default:
      return kErrorBadPathname;
  }
}

// The record with its header, so that it goes out in one write: with O_APPEND a single write
// lands whole at the end even when another process appends to the same file.
std::vector<uint8_t> Frame(uint16_t event_id, uint8_t opcode, const std::vector<uint8_t>& record) {
  std::vector<uint8_t> bytes;
  bytes.reserve(kHeaderSize + record.size());
  bytes.push_back(static_cast<uint8_t>(event_id));
  bytes.push_back(static_cast<uint8_t>(event_id >> 8));
  bytes.push_back(opcode);
  auto length = static_cast<uint32_t>(record.size());
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(length >> (8 * i)));
  bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

uint32_t WriteTraceEvent(uint16_t event_id, uint8_t opcode, const std::vector<uint8_t>& record) {
  if (record.size() > std::numeric_limits<uint32_t>::max()) return kErrorInvalidParameter;
  std::lock_guard lock(g_mu);
  if (g_fd < 0) return kErrorSuccess;
  return WriteAll(g_fd, Frame(event_id, opcode, record)) ? kErrorSuccess : kErrorWriteFault;
}

uint32_t SetTraceFile(const std::string& path) {
  int fd = -1;
  if (!path.empty()) {
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return OpenError(errno);
  }
  std::lock_guard lock(g_mu);
  if (g_fd >= 0) close(g_fd);
  g_fd = fd;
  return kErrorSuccess;
}

}  // namespace platform
