/*
 * Builds binary operation-trace records and hands them to the platform trace sink. Each public
 * call goes through TraceOperation, which logs the send and has WriteEvent check the names, build
 * the record with BuildTraceRecord and write it with the kind's opcode. TraceOperation then logs
 * any failure code; nothing is returned to the caller. The record is a fixed layout of
 * little-endian integers followed by three fixed-width UTF-16 name fields.
 */
#include "xmlapi/protocol/operation_trace.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/trace_sink.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

constexpr uint16_t kTraceEventId = 16;
// 3,092 is 20 header bytes (session, process id and kind at 4 bytes each, time at 8) plus three
// name fields of kNameBytes.
constexpr size_t kRecordSize = 3092;
constexpr size_t kNameBytes = 1024;
// 511 UTF-16 units fill at most 1,022 of a field's 1,024 bytes, so the zero-filled record keeps a
// zero terminator after every name.
constexpr size_t kNameMaxChars = 511;
constexpr uint32_t kHresultInvalidArg = 0x80070057;

void PutLittleEndian(std::vector<uint8_t>& record, size_t offset, uint64_t value, size_t size) {
  // Byte i takes bits 8i to 8i+7, least significant first; for example, value 0x1234 with size 2
  // writes 0x34 and then 0x12.
  for (size_t i = 0; i < size; ++i) record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Local wall-clock time in 100-ns units since 1601-01-01, the way the event carries it.
uint64_t LocalFileTime() {
  constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  int64_t units = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100;
  std::time_t seconds = static_cast<std::time_t>(units / 10'000'000);
  std::tm local{};
  localtime_r(&seconds, &local);
  // Adding the zone offset turns the count into local time: at UTC+2, tm_gmtoff is 7200 and adds
  // 72,000,000,000 units. The constant then moves the origin from 1970 to 1601.
  return kUnixEpochAsFileTime + static_cast<uint64_t>(units + local.tm_gmtoff * 10'000'000LL);
}

void PutName(std::vector<uint8_t>& record, size_t offset, std::string_view name) {
  std::u16string wide = CORE::corestring(name)._wstr();
  if (wide.size() > kNameMaxChars) wide.resize(kNameMaxChars);
  for (size_t i = 0; i < wide.size(); ++i) PutLittleEndian(record, offset + 2 * i, wide[i], 2);
}

const char* KindName(TraceKind kind) {
  switch (kind) {
    case TraceKind::kBegin:
      return "BEGIN";
    case TraceKind::kEnd:
      return "END";
    case TraceKind::kNotify:
      return "NOTIFY";
  }
  return "UNKNOWN";
}

// The event's opcode, which differs from the kind's number in the record.
uint8_t TraceOpcode(TraceKind kind) {
  // kNotify is 0 in the record but takes opcode 3; a value outside the three kinds gets 4.
  switch (kind) {
    case TraceKind::kBegin:
      return 1;
    case TraceKind::kEnd:
      return 2;
    case TraceKind::kNotify:
      return 3;
  }
  return 4;
}

// HRESULT_FROM_WIN32.
uint32_t HresultFromWin32(uint32_t error) {
  // The low 16 bits of the sink's error go under the 0x8007 prefix, so 5 becomes 0x80070005; 0
  // stays 0, which means success.
  return error == 0 ? 0 : (error & 0x0000FFFF) | 0x80070000;
}

uint32_t WriteEvent(TraceKind kind, std::string_view component, std::string_view module,
                    std::string_view operation, int32_t session_id) {
  // An empty name is refused before any record is built, and the caller sees 0x80070057 as the
  // failure code.
  if (component.empty() || module.empty() || operation.empty()) return kHresultInvalidArg;
  std::vector<uint8_t> record = BuildTraceRecord(kind, component, module, operation, session_id);
  return HresultFromWin32(platform::WriteTraceEvent(kTraceEventId, TraceOpcode(kind), record));
}

void TraceOperation(TraceKind kind, std::string_view component, std::string_view module,
                    std::string_view operation, int32_t session_id) {
  std::string what = std::string(operation) + "_" + KindName(kind);
  std::string module_text(module);
  __SysMessage(kLogInfo, kModule, "drel - %s Sending %s", module_text.c_str(), what.c_str());
  // A failure is logged at info level, like the send line, and does not stop the caller's
  // operation.
  uint32_t status = WriteEvent(kind, component, module, operation, session_id);
  if (status != 0) {
    std::string line = "drel - " + module_text + " Failed Sending " + what;
    __SysMessage(kLogInfo, kModule, "%s: 0x%X", line.c_str(), status);
  }
}

}  // namespace

std::vector<uint8_t> BuildTraceRecord(TraceKind kind, std::string_view component,
                                      std::string_view module, std::string_view operation,
                                      int32_t session_id) {
  std::vector<uint8_t> record(kRecordSize, 0);
  // A service runs in session 0; that is the session of our own process.
  uint32_t session = session_id == -1 ? 0 : static_cast<uint32_t>(session_id);
  PutLittleEndian(record, 0, session, 4);
  PutLittleEndian(record, 4, static_cast<uint32_t>(getpid()), 4);
  PutLittleEndian(record, 8, static_cast<uint32_t>(kind), 4);
  PutLittleEndian(record, 12, LocalFileTime(), 8);
  // The three names start at offsets 20, 1,044 and 2,068, and each field is kNameBytes wide.
  PutName(record, 20, component);
  PutName(record, 20 + kNameBytes, module);
  PutName(record, 20 + 2 * kNameBytes, operation);
  return record;
}

void traceOperationBegin(std::string_view component, std::string_view module,
                         std::string_view operation, int32_t session_id) {
  TraceOperation(TraceKind::kBegin, component, module, operation, session_id);
}

void traceOperationEnd(std::string_view component, std::string_view module,
                       std::string_view operation, int32_t session_id) {
  TraceOperation(TraceKind::kEnd, component, module, operation, session_id);
}

void traceOperationNotify(std::string_view component, std::string_view module,
                          std::string_view operation, int32_t session_id) {
  TraceOperation(TraceKind::kNotify, component, module, operation, session_id);
}

}  // namespace xmlapi
