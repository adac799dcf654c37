#include "tellbus/log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace {

std::atomic<int> g_level{kLogInfo};
std::atomic<CORE::LogExternalHook> g_external_hook{nullptr};

// The sink: standard error unless a log file is open.
std::mutex g_sink_mutex;
FILE* g_file = nullptr;  // guarded by g_sink_mutex

const char* LevelName(int level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  return level >= kLogTrace && level <= kLogError ? kNames[level] : "?";
}

// "2026-12-12T15:16:41.123Z"
std::string TimeStamp() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

std::string FormatText(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) return "(unformattable log text)";
  if (static_cast<size_t>(length) < sizeof small) return std::string(small, length);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(length);
  return text;
}

void WriteLine(const std::string& line) {
  std::lock_guard lock(g_sink_mutex);
  FILE* out = g_file ? g_file : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

bool isLoggingAtLevel(int level) { return level >= g_level.load(std::memory_order_relaxed); }

void __SysMessageV(int level, const char* module, const char* format, va_list args) {
  if (!isLoggingAtLevel(level)) return;
  std::string line = TimeStamp();
  line += ' ';
  line += LevelName(level);
  line += ' ';
  line += module ? module : "-";
  line += " [";
  line += std::to_string(static_cast<long>(syscall(SYS_gettid)));
  line += "] ";
  line += FormatText(format, args);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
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
}

bool SetLogFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) return false;
  std::lock_guard lock(g_sink_mutex);
  if (g_file) std::fclose(g_file);
  g_file = file;
  return true;
}

void SetLogExternalHook(LogExternalHook hook) {
  g_external_hook.store(hook, std::memory_order_release);
}

void LogExternalToSysMessage(const char* category, int level, const char* format, va_list args) {
  __SysMessageV(level, category, format, args);
}

}  // namespace CORE
