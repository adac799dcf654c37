#include "tellbus/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "log_text.h"

namespace {

std::atomic<int> g_level{kLogInfo};
std::atomic<CORE::LogExternalHook> g_external_hook{nullptr};

// The sink: standard error unless a log file is open, or a record sink the host installed.
std::mutex g_sink_mutex;
FILE* g_file = nullptr;                       // guarded by g_sink_mutex
CORE::LogRecordSink g_record_sink = nullptr;  // guarded by g_sink_mutex

// Room for the prefix of a record (time, level, module, thread) and its newline.
constexpr size_t kPrefixReserve = 96;

const char* LevelName(int level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  return level >= kLogTrace && level <= kLogError ? kNames[level] : "?";
}

// The calling thread's id, asked of the kernel once per thread.
long ThreadId() {
  thread_local const long id = static_cast<long>(syscall(SYS_gettid));
  return id;
}

// "2026-12-12T15:16:41.123Z LEVEL module [tid] ": the part of a record before its text.
void AppendPrefix(int level, const char* module, std::string* line) {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[160];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ %s ",
                             utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                             utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000), LevelName(level));
  line->append(text, static_cast<size_t>(length));
  line->append(module ? module : "-");
  length = std::snprintf(text, sizeof text, " [%ld] ", ThreadId());
  line->append(text, static_cast<size_t>(length));
}

// The text of a record, formatted on the stack when it is short (most are).
class FormattedText {
 public:
  FormattedText(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(small_, sizeof small_, format, copy);
    va_end(copy);
    if (length < 0) {
      text_ = "(unformattable log text)";
    } else if (static_cast<size_t>(length) < sizeof small_) {
      text_ = std::string_view(small_, static_cast<size_t>(length));
    } else {
      large_.resize(static_cast<size_t>(length) + 1);
      std::vsnprintf(large_.data(), large_.size(), format, args);
      large_.resize(static_cast<size_t>(length));
      text_ = large_;
    }
  }
  FormattedText(const FormattedText&) = delete;
  FormattedText& operator=(const FormattedText&) = delete;

  std::string_view view() const { return text_; }

 private:
  char small_[512];
  std::string large_;
  std::string_view text_;
};

void WriteLine(const std::string& line) {
  std::lock_guard lock(g_sink_mutex);
  FILE* out = g_file ? g_file : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

bool isLoggingAtLevel(int level) { return level >= g_level.load(std::memory_order_relaxed); }

namespace {

// Hands the escaped text of a record to the host's sink; false when there is none.
bool SendToRecordSink(int level, const char* module, std::string_view text) {
  std::lock_guard lock(g_sink_mutex);
  if (g_record_sink == nullptr) return false;
  std::string escaped;
  escaped.reserve(text.size());
  CORE::internal::AppendRecordText(text, &escaped);
  g_record_sink(CORE::LogRecord{level, module ? module : "-", ThreadId(), escaped});
  return true;
}

}  // namespace

void __SysMessageV(int level, const char* module, const char* format, va_list args) {
  if (!isLoggingAtLevel(level)) return;
  const FormattedText text(format, args);
  if (SendToRecordSink(level, module, text.view())) return;
  std::string line;
  line.reserve(kPrefixReserve + text.view().size());
  AppendPrefix(level, module, &line);
  // Client text reaches the log: it is escaped so that it can never start a line of its own.
  CORE::internal::AppendRecordText(text.view(), &line);
  line += '\n';
  WriteLine(line);
}

void __SysMessage(int level, const char* module, const char* format, ...) {
  if (!isLoggingAtLevel(level)) return;
  va_list args;
  va_start(args, format);
  __SysMessageV(level, module, format, args);
  va_end(args);
}

void corelogExternal(const char* category, int level, const char* format, ...) {
  CORE::LogExternalHook hook = g_external_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return;
  va_list args;
  va_start(args, format);
  hook(category, level, format, args);
  va_end(args);
}

namespace CORE {

void SetLogLevel(int level) { g_level.store(level, std::memory_order_relaxed); }

int GetLogLevel() { return g_level.load(std::memory_order_relaxed); }

bool ParseLogLevel(const std::string& name, int* level) {
  static const char* const kNames[] = {"trace", "debug", "info", "warn", "error"};
  for (int i = kLogTrace; i <= kLogError; ++i) {
    if (name == kNames[i]) {
      *level = i;
      return true;
    }
  }
  return false;
}

void SetLogToStderr() {
  std::lock_guard lock(g_sink_mutex);
  if (g_file) std::fclose(g_file);
  g_file = nullptr;
  g_record_sink = nullptr;
}

void SetLogRecordSink(LogRecordSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_record_sink = sink;
}

bool SetLogFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return false;
  std::lock_guard lock(g_sink_mutex);
  if (g_file) std::fclose(g_file);
  g_file = file;
  g_record_sink = nullptr;
  return true;
}

void SetLogExternalHook(LogExternalHook hook) {
  g_external_hook.store(hook, std::memory_order_release);
}

void LogExternalToSysMessage(const char* category, int level, const char* format, va_list args) {
  __SysMessageV(level, category, format, args);
}

}  // namespace CORE
