/*
 * Routes the framework's log and audit records to the systemd journal. LogToJournal installs
 * SendRecord and SendAuditRecord as the framework's sinks, and each record becomes one
 * sd_journal_send entry with structured fields. StandardErrorIsJournal lets the caller choose this
 * route only when file descriptor 2 is the stream that JOURNAL_STREAM names.
 */
#include "journal_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "tellbus/audit.h"
#include "tellbus/log.h"

namespace tellbusd {
namespace {

// Trace and debug both map to LOG_DEBUG; error, and any level not listed, maps to LOG_ERR.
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
  // The text is passed with its length through %.*s, so it need not be null-terminated.
  const int result =
      sd_journal_send("MESSAGE=%.*s", static_cast<int>(record.text.size()), record.text.data(),
                      "PRIORITY=%d", Priority(record.level), "SYSLOG_IDENTIFIER=tellbusd",
                      "TELLBUS_MODULE=%s", record.module, "TID=%ld", record.thread_id, nullptr);
  // The journal is gone (stopped, or its socket was never there): the record is not lost.
  if (result < 0) {
    // Falls back to standard error with the module, the thread and the text, marked as a journal
    // failure.
    std::fprintf(stderr, "%s %s [%ld] %.*s\n", record.module,
                 "journal unavailable:", record.thread_id, static_cast<int>(record.text.size()),
                 record.text.data());
  }
}

// The journal's MESSAGE_ID of each audit event, for filtering (journalctl MESSAGE_ID=...).
const char* AuditMessageId(const std::string& event) {
  // Each known audit event gets its own fixed identifier; any other event shares the last one.
  if (event == CORE::kAuditSignIn) return "3c1f7a0e9b2d4c5e8f60a1b2c3d4e5f6";
  if (event == CORE::kAuditLaunch) return "5a2e8b1c7d3f4e609a1b2c3d4e5f6071";
  if (event == CORE::kAuditLogout) return "7b3f9c2d8e4a4f71a0b1c2d3e4f50617";
  if (event == CORE::kAuditSessionEnded) return "9c4a0d3e9f5b4082b1c2d3e4f5061728";
  if (event == CORE::kAuditRestart) return "1d5b1e4fa06c4193c2d3e4f506172839";
  return "e6f7a8b9c0d14e2fa3b4c5d6e7f80912";
}

void SendAuditRecord(const std::string& event, const std::string& json_line) {
  sd_journal_send("MESSAGE=audit %s", json_line.c_str(), "MESSAGE_ID=%s", AuditMessageId(event),
                  "PRIORITY=%d", LOG_NOTICE, "SYSLOG_IDENTIFIER=tellbusd", "TELLBUS_MODULE=audit",
                  "TELLBUS_AUDIT_EVENT=%s", event.c_str(), nullptr);
}

}  // namespace

bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  // JOURNAL_STREAM holds "device:inode"; a value that does not parse as two numbers means no.
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  // Both numbers must match file descriptor 2, because the variable can be inherited by a process
  // whose standard error points elsewhere.
  return status.st_dev == device && status.st_ino == inode;
}

void LogToJournal() {
  CORE::SetLogRecordSink(SendRecord);
  CORE::SetAuditSink(SendAuditRecord);
}

}  // namespace tellbusd
