#include "xmlapi/launch/bound_udp_port.h"

#include <charconv>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/socket_tables.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

using platform::SocketOwnerRow;
using TableCall = uint32_t (platform::SocketTables::*)(std::span<SocketOwnerRow>, size_t*);

// A TCP port in decimal: 1 to 65535, nothing else around it.
std::optional<uint16_t> ParsePort(const CORE::corestring& text) {
  uint32_t port = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || port == 0 ||
      port > 0xFFFF) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

// The size of `rows` rows in bytes, for the log; it saturates, a table can report any count.
unsigned Bytes(size_t rows) {
  constexpr size_t kMaxRows = std::numeric_limits<unsigned>::max() / sizeof(SocketOwnerRow);
  return rows > kMaxRows ? std::numeric_limits<unsigned>::max()
                         : static_cast<unsigned>(rows * sizeof(SocketOwnerRow));
}

// Makes room for `count` rows; false (logged) when that much cannot be had.
bool Grow(std::vector<SocketOwnerRow>* rows, size_t count) {
  try {
    rows->resize(count);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  __SysMessage(kLogError, kModule, "Memory allocation failed for %u bytes", Bytes(count));
  return false;
}

// The whole table `call` answers, asking for its size first and growing the buffer for as long as
// the table outgrows it between two calls. `name` is the table's name in the log. A buffer that
// cannot be had ends the look-up with its own line, not as a failure of the table.
bool FetchTable(TableCall call, const char* name, std::vector<SocketOwnerRow>* rows) {
  platform::SocketTables& tables = platform::SystemSocketTables();
  rows->clear();
  size_t count = 0;
  uint32_t error = (tables.*call)(*rows, &count);
  while (error == platform::kErrorInsufficientBuffer) {
    __SysMessage(kLogTrace, kModule, "%s requires buffer size %u", name, Bytes(count));
    if (!Grow(rows, count)) return false;
    error = (tables.*call)(*rows, &count);
  }
  if (error != platform::kErrorSuccess) {
    __SysMessage(kLogError, kModule, "%s failed: %u", name, error);
    return false;
  }
  rows->resize(count);
  return true;
}

// The owner of the first listener on `port`; 0 when there is none or its owner is unknown.
uint32_t ListenerPid(const std::vector<SocketOwnerRow>& rows, uint16_t port) {
  for (const SocketOwnerRow& row : rows) {
    __SysMessage(kLogTrace, kModule, "PID %u is listening on TCP port %u", row.pid,
                 static_cast<unsigned>(row.local_port));
    if (row.local_port == port) return row.pid;
  }
  return 0;
}

std::optional<uint16_t> FirstUdpPortOf(const std::vector<SocketOwnerRow>& rows, uint32_t pid) {
  for (const SocketOwnerRow& row : rows) {
    __SysMessage(kLogTrace, kModule, "PID %u is bound to UDP port %u", row.pid,
                 static_cast<unsigned>(row.local_port));
    if (row.pid == pid) return row.local_port;
  }
  return std::nullopt;
}

}  // namespace

bool FindBoundUdpPort(const CORE::corestring& tcp_port, CORE::corestring* udp_port) {
  const std::optional<uint16_t> port = ParsePort(tcp_port);
  if (!port) {
    __SysMessage(kLogError, kModule, "No valid TCP port for lookup");
    return false;
  }
  std::vector<SocketOwnerRow> rows;
  if (!FetchTable(&platform::SocketTables::TcpListeners, "GetExtendedTcpTable", &rows)) {
    return false;
  }
  const uint32_t pid = ListenerPid(rows, *port);
  if (pid == 0) {
    __SysMessage(kLogError, kModule, "Unable to find a PID listening on TCP port %u",
                 static_cast<unsigned>(*port));
    return false;
  }
  __SysMessage(kLogDebug, kModule, "Found PID %u from TCP port %u", pid,
               static_cast<unsigned>(*port));
  if (!FetchTable(&platform::SocketTables::UdpEndpoints, "GetExtendedUdpTable", &rows)) {
    return false;
  }
  const std::optional<uint16_t> bound = FirstUdpPortOf(rows, pid);
  if (!bound) {
    __SysMessage(kLogError, kModule, "Unable to find a bound UDP port for PID %u", pid);
    return false;
  }
  *udp_port = std::to_string(*bound);
  __SysMessage(kLogDebug, kModule, "Found bound UDP port: %s", udp_port->c_str());
  return true;
}

}  // namespace xmlapi
