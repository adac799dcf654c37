#pragma once

// The thread runner's own log: its lines go to the host's external log function
// (corelogExternal), never to the plug-in's log, and only while the runner's logger is enabled.

#include <cstdarg>

namespace xmlapi {

// Category of the begin/end lines of traced threads.
inline constexpr const char* kThreadsCategory = "threads";

// Writes one runner line through corelogExternal. Does nothing while the logger is disabled
// (the hook being unset is handled by corelogExternal itself).
void RunnerLog(const char* category, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The runner's logger switch; enabled by default.
void SetRunnerLoggingEnabled(bool enabled);

// The framework's thread tracing ("Begin"/"End" lines per thread); off by default.
void SetThreadTracing(bool enabled);
bool ThreadTracingEnabled();

// True once the process has begun to exit (static destruction, atexit handlers): group waits
// then return at once rather than wait for threads that may never be scheduled again.
bool ProcessIsTearingDown();

}  // namespace xmlapi
