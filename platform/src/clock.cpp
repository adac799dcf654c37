#include "platform/clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

// Seconds added to the system time; moved by AdvanceClock.
std::atomic<int64_t> g_offset{0};
// When pinned, Now() is g_pinned_at + g_offset instead of the system time + g_offset.
std::atomic<bool> g_pinned{false};
std::atomic<int64_t> g_pinned_at{0};

}  // namespace

int64_t Now() {
  int64_t base = g_pinned.load(std::memory_order_acquire)
                     ? g_pinned_at.load(std::memory_order_relaxed)
                     : static_cast<int64_t>(std::time(nullptr));
  return base + g_offset.load(std::memory_order_relaxed);
}

void AdvanceClock(int64_t seconds) { g_offset.fetch_add(seconds, std::memory_order_relaxed); }

void SetClockForTest(int64_t now) {
  g_offset.store(0, std::memory_order_relaxed);
  g_pinned_at.store(now, std::memory_order_relaxed);
  g_pinned.store(true, std::memory_order_release);
}

void ResetClockForTest() {
  g_pinned.store(false, std::memory_order_release);
  g_offset.store(0, std::memory_order_relaxed);
}

}  // namespace platform
