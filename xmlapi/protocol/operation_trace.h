#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace xmlapi {

// Kinds of an operation-trace event, numbered as the record carries them.
enum class TraceKind : uint32_t { kNotify = 0, kBegin = 1, kEnd = 2 };

// The 3,092-byte record of an operation-trace event: session number (the client session, or the
// service's own session 0 for -1), process id, kind, local time as a FILETIME, and the component,
// module and operation names as zero-terminated UTF-16 in 1,024 bytes each (511 characters at
// most).
std::vector<uint8_t> BuildTraceRecord(TraceKind kind, std::string_view component,
                                      std::string_view module, std::string_view operation,
                                      int32_t session_id);

// Logs "drel - MODULE Sending OPERATION_BEGIN" (_END, _NOTIFY) and writes the event to the trace
// sink; a failure is logged with its code and otherwise ignored. BEGIN and END enclose an
// operation; NOTIFY marks a single happening, such as a notification from the agent.
void traceOperationBegin(std::string_view component, std::string_view module,
                         std::string_view operation, int32_t session_id);
void traceOperationEnd(std::string_view component, std::string_view module,
                       std::string_view operation, int32_t session_id);
void traceOperationNotify(std::string_view component, std::string_view module,
                          std::string_view operation, int32_t session_id);

}  // namespace xmlapi
