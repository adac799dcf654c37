#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The operation-trace sink: the stand-in of the system's event tracing. The caller logs each
// event itself; the sink appends the binary record, when a trace file is configured, as
// [2-byte little-endian event id][1-byte opcode][4-byte little-endian length][record bytes].
// Thread-safe. Returns a Windows error number; with no file configured it does nothing and
// succeeds.
uint32_t WriteTraceEvent(uint16_t event_id, uint8_t opcode, const std::vector<uint8_t>& record);

// Appends records to `path` from now on; an empty path stops appending.
uint32_t SetTraceFile(const std::string& path);

}  // namespace platform
