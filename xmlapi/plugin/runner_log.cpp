#include "xmlapi/plugin/runner_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tellbus/log.h"

namespace xmlapi {
namespace {

std::atomic<bool> g_logging_enabled{true};
std::atomic<bool> g_thread_tracing{false};
std::atomic<bool> g_tearing_down{false};

std::string FormatText(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

void MarkTearingDown() { g_tearing_down.store(true, std::memory_order_release); }

// Registered when the runner is first used, so it runs before the destructors of the statics
// made earlier and at the latest with those made later.
[[maybe_unused]] const bool g_teardown_registered = [] {
  std::atexit(MarkTearingDown);
  return true;
}();

}  // namespace

void RunnerLog(const char* category, int level, const char* format, ...) {
  if (!g_logging_enabled.load(std::memory_order_relaxed)) return;
  va_list args;
  va_start(args, format);
  std::string text = FormatText(format, args);
  va_end(args);
  // corelogExternal has no va_list form: the text is formatted here and passed on whole.
  corelogExternal(category, level, "%s", text.c_str());
}

void SetRunnerLoggingEnabled(bool enabled) {
  g_logging_enabled.store(enabled, std::memory_order_relaxed);
}

void SetThreadTracing(bool enabled) { g_thread_tracing.store(enabled, std::memory_order_relaxed); }

bool ThreadTracingEnabled() { return g_thread_tracing.load(std::memory_order_relaxed); }

bool ProcessIsTearingDown() { return g_tearing_down.load(std::memory_order_acquire); }

}  // namespace xmlapi
