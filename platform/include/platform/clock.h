#pragma once

#include <cstdint>

namespace platform {

// Whole seconds since 1970-01-01 UTC: the system clock plus an offset that the process can move.
// Every time the plug-in and the simulator use comes from here. Thread-safe.
int64_t Now();

// Moves this process's clock forward by `seconds` (negative values move it back). Used by the
// simulator's control API and by tests of time-outs; the system clock itself is never changed.
void AdvanceClock(int64_t seconds);

// Pins the clock at `now` until ResetClockForTest(); AdvanceClock then moves the pinned value.
void SetClockForTest(int64_t now);

// Returns the clock to the system time with no offset.
void ResetClockForTest();

}  // namespace platform
