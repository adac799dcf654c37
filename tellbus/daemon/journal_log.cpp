#include "journal_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tellbus/log.h"

namespace tellbusd {
namespace {

int Priority(int level) {
  switch (level) {
    case kLogTrace:
    case kLogDebug:
      return LOG_DEBUG;
    case kLogInfo:
      return LOG_INFO;
    case kLogWarn:
      return LOG_WARNING;
    default:
      return LOG_ERR;
  }
}

void SendRecord(const CORE::LogRecord& record) {
  const int result =
      sd_journal_send("MESSAGE=%.*s", static_cast<int>(record.text.size()), record.text.data(),
                      "PRIORITY=%d", Priority(record.level), "SYSLOG_IDENTIFIER=tellbusd",
                      "TELLBUS_MODULE=%s", record.module, "TID=%ld", record.thread_id, nullptr);
  // The journal is gone (stopped, or its socket was never there): the record is not lost.
  if (result < 0) {
    std::fprintf(stderr, "%s %s [%ld] %.*s\n", record.module,
                 "journal unavailable:", record.thread_id, static_cast<int>(record.text.size()),
                 record.text.data());
  }
}

}  // namespace

bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  return status.st_dev == device && status.st_ino == inode;
}

void LogToJournal() { CORE::SetLogRecordSink(SendRecord); }

}  // namespace tellbusd
