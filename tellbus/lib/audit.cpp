/*
 * Writes audit records as one-line JSON objects to an appended, size-rotated file and hands each
 * record to an optional sink. One process-wide Trail, guarded by its mutex, holds the open file,
 * its running size, the rotation limits and the sink. OpenAuditTrail fills the Trail, Audit reads
 * it, and CloseAuditTrail and SetAuditSink change it. Audit builds the line before taking the
 * lock, then calls the sink and, while a file is open, rotates the file when needed and appends
 * the line.
 */
#include "tellbus/audit.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "tellbus/log.h"

namespace CORE {
namespace {

constexpr char kLogModule[] = "audit";

struct Trail {
  std::mutex mutex;
  FILE* file = nullptr;  // the fields below are guarded by mutex
  std::string path;
  uint64_t size = 0;
  uint64_t max_bytes = 0;
  unsigned keep = 0;
  AuditSink sink = nullptr;
};

Trail& TheTrail() {
  // The Trail is created on first use and never deleted.
  static Trail* const trail = new Trail();
  return *trail;
}

// "2026-12-12T15:16:41.123Z", the time of the event.
std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The epoch milliseconds are split into whole seconds and a remainder; 1700000000123 ms gives
  // 1700000000 s and ".123".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string JsonLine(const std::string& event, const AuditFields& fields) {
  nlohmann::ordered_json record;
  record["time"] = Timestamp();
  record["event"] = event;
  for (const auto& [name, value] : fields) {
    // A repeated name overwrites the earlier value, which keeps its first position in the ordered
    // object.
    if (!value.empty()) record[name] = value;
  }
  // Client text may be any bytes: replaced rather than refused, the event is still recorded.
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Shifts path.(keep-1) to path.keep, ..., path to path.1 and starts a new file. Under the mutex.
void Rotate(Trail& trail) {
  std::fclose(trail.file);
  trail.file = nullptr;
  std::error_code ignored;
  // The loop counts down so that each rename targets a name already moved away; with keep 3, .2
  // goes to .3 and then .1 goes to .2.
  for (unsigned i = trail.keep; i > 1; --i) {
    std::filesystem::rename(trail.path + "." + std::to_string(i - 1),
                            trail.path + "." + std::to_string(i), ignored);
  }
  if (trail.keep > 0) {
    std::filesystem::rename(trail.path, trail.path + ".1", ignored);
  } else {
    // With keep 0 no old file is kept, so the full file is deleted.
    std::filesystem::remove(trail.path, ignored);
  }
  trail.file = std::fopen(trail.path.c_str(), "ae");
  trail.size = 0;
  if (trail.file == nullptr) {
    __SysMessage(kLogError, kLogModule, "Cannot open the audit trail %s after rotating it",
                 trail.path.c_str());
  }
}

}  // namespace

void Audit(const std::string& event, const AuditFields& fields) {
  Trail& trail = TheTrail();
  const std::string line = JsonLine(event, fields);
  std::lock_guard lock(trail.mutex);
  // The sink gets the line without its trailing newline, and it is called even while no file is
  // open.
  if (trail.sink) trail.sink(event, line.substr(0, line.size() - 1));
  if (trail.file == nullptr) return;
  // The size > 0 test lets an oversized record go into an empty file instead of rotating again;
  // with max 100, size 80 and a 30-byte line, the file rotates.
  if (trail.size > 0 && trail.size + line.size() > trail.max_bytes) Rotate(trail);
  if (trail.file == nullptr) return;
  if (std::fwrite(line.data(), 1, line.size(), trail.file) != line.size() ||
      std::fflush(trail.file) != 0) {
    __SysMessage(kLogError, kLogModule, "Cannot write the audit trail %s", trail.path.c_str());
  }
  trail.size += line.size();
}

bool OpenAuditTrail(const std::string& path, uint64_t max_bytes, unsigned keep) {
  FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return false;
  std::error_code ec;
  // Existing bytes count toward the limit; a size that cannot be read counts as 0.
  const uintmax_t size = std::filesystem::file_size(path, ec);
  Trail& trail = TheTrail();
  std::lock_guard lock(trail.mutex);
  // Reopening replaces any previous file; the sink is kept.
  if (trail.file) std::fclose(trail.file);
  trail.file = file;
  trail.path = path;
  trail.size = ec ? 0 : size;
  trail.max_bytes = max_bytes;
  trail.keep = keep;
  return true;
}

void CloseAuditTrail() {
  Trail& trail = TheTrail();
  std::lock_guard lock(trail.mutex);
  if (trail.file) std::fclose(trail.file);
  trail.file = nullptr;
}

void SetAuditSink(AuditSink sink) {
  Trail& trail = TheTrail();
  std::lock_guard lock(trail.mutex);
  trail.sink = sink;
}

}  // namespace CORE
