#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// Log levels.
enum : int {
  kLogTrace = 0,
  kLogDebug = 1,
  kLogInfo = 2,
  kLogWarn = 3,
  kLogError = 4,
};

// Writes one log record "YYYY-MM-DDTHH:MM:SS.mmmZ LEVEL module [tid] text" when `level` is on.
// Only a record's first line starts at column 0: a line break in the text (LF or CR LF) goes on
// with a tab, a lone CR is written "\r", other control characters and bytes that are not UTF-8
// as "\xhh" (C1 controls and U+2028/U+2029 as "\uhhhh"), and line breaks that end the text are
// dropped. So text from a client can never pass for a record of its own, in a file or on
// standard error. Nothing is formatted for a level that is off. Thread-safe.
void __SysMessage(int level, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void __SysMessageV(int level, const char* module, const char* format, va_list args);

// True when lines of `level` are written.
bool isLoggingAtLevel(int level);

// Records in this log, at information level, that the module holding the address
// `module_instance` (any address of its code or data) was loaded: "Module loaded: PATH", or
// with `unloading` "Module unloaded: PATH", under the module's name (its file name without
// directory and suffix). Writes nothing for an address that lies in no loaded module.
void sysmsgLogLoaded(const void* module_instance, bool unloading);

// The external log function of the thread runner: forwards to the hook the host set, and does
// nothing while no hook is set.
void corelogExternal(const char* category, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

namespace CORE {

// Lines below `level` are dropped. Default: info.
void SetLogLevel(int level);
int GetLogLevel();
// "trace", "debug", "info", "warn" or "error"; false for anything else.
bool ParseLogLevel(const std::string& name, int* level);

// Sends lines to standard error (the default) or appends them to `path`. Returns false (and
// keeps the current sink) when the file cannot be opened.
void SetLogToStderr();
bool SetLogFile(const std::string& path);

// One record as a record sink receives it: `text` is escaped as in the log line.
struct LogRecord {
  int level;
  const char* module;
  long thread_id;
  std::string_view text;
};
using LogRecordSink = void (*)(const LogRecord& record);
// Sends every record to `sink` instead of standard error or the log file (nullptr: back to
// them); the host's structured log (the journal) installs one. Called under the log's lock,
// one record at a time.
void SetLogRecordSink(LogRecordSink sink);

using LogExternalHook = void (*)(const char* category, int level, const char* format, va_list args);
// Sets (or, with nullptr, clears) the hook behind corelogExternal.
void SetLogExternalHook(LogExternalHook hook);

// A hook that writes to this log with the category as module; tellbusd installs it.
void LogExternalToSysMessage(const char* category, int level, const char* format, va_list args);

}  // namespace CORE
