#pragma once

#include <cstdint>

namespace platform {

// Asks for an immediate restart of the machine by starting the machine fact `RestartCommand`:
// the text split at spaces (no shell; the program is looked up on PATH), run detached in a
// session of its own and not waited for. Returns 0 once the program has started,
// kErrorNotSupported when no command is configured, or the error of the start (kErrorFileNotFound
// for a program that does not exist). Thread-safe.
uint32_t InitiateRestart();

}  // namespace platform
