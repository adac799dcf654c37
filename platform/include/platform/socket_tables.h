#pragma once

// The machine's IPv4 sockets with the process that owns each: the listening TCP endpoints and the
// UDP endpoints.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

struct SocketOwnerRow {
  std::array<uint8_t, 4> local_address = {};  // in network order: {127, 0, 0, 1}
  uint16_t local_port = 0;                    // as a number (host order)
  uint32_t pid = 0;                           // 0 when no process we may look into holds the socket

  bool operator==(const SocketOwnerRow&) const = default;
};

// Each call takes a fresh look at the machine. A call fills `rows` from the front and sets *count
// to the number of rows the table has; when `rows` is too small for them it writes nothing and
// returns kErrorInsufficientBuffer, and the caller grows `rows` to *count and asks again (the
// table may have grown in between). Other failures are Windows error numbers.
class SocketTables {
 public:
  virtual ~SocketTables() = default;

  // TCP endpoints in the listening state.
  virtual uint32_t TcpListeners(std::span<SocketOwnerRow> rows, size_t* count) = 0;
  // UDP endpoints, bound or connected.
  virtual uint32_t UdpEndpoints(std::span<SocketOwnerRow> rows, size_t* count) = 0;
};

// The tables read from `proc_root` ("/proc" for this machine): net/tcp and net/udp give the
// endpoints, <pid>/fd the socket inodes each process holds. Processes whose descriptors we may not
// read are passed over; their sockets keep pid 0.
std::shared_ptr<SocketTables> NewProcSocketTables(std::string proc_root = "/proc");

// The tables this process uses: those of /proc until SetSocketTables() replaces them (tests).
SocketTables& SystemSocketTables();
void SetSocketTables(std::shared_ptr<SocketTables> tables);

}  // namespace platform
