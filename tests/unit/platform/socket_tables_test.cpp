/*
 * Tests SocketTables, which lists the local IPv4 address, port and owning pid of TCP listeners and
 * of UDP endpoints. Both calls size-then-fill: given a span too small for the table they report
 * the row count with kErrorInsufficientBuffer and write nothing. Two tests read this process's
 * real sockets through NewProcSocketTables(). The fixture instead writes a proc-style tree under a
 * temporary directory — net/tcp, net/udp and per-pid fd symlinks — and passes its root. That lets
 * owner matching, empty and missing tables, and malformed rows be checked exactly.
 */
#include "platform/socket_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tests/unit/common/local_sockets.h"

namespace platform {

// Prints the address as dotted bytes, then the port and pid, so matcher failures name the row.
void PrintTo(const SocketOwnerRow& row, std::ostream* os) {
  *os << static_cast<int>(row.local_address[0]) << "." << static_cast<int>(row.local_address[1])
      << "." << static_cast<int>(row.local_address[2]) << "."
      << static_cast<int>(row.local_address[3]) << ":" << row.local_port << " pid " << row.pid;
}

namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;
using ::testing::UnorderedElementsAre;
using xmlapi::testing::LocalSocket;

using TableCall = uint32_t (SocketTables::*)(std::span<SocketOwnerRow>, size_t*);

// The whole table, asked for the way callers ask: size first, then rows.
uint32_t Fetch(SocketTables& tables, TableCall call, std::vector<SocketOwnerRow>* rows) {
  size_t count = 0;
  uint32_t error = (tables.*call)({}, &count);
  // The table can grow between calls, so each retry resizes to the newly reported count. After ten
  // growths kErrorInsufficientBuffer is returned as is, and any other error ends the loop at once.
  for (int attempt = 0; error == kErrorInsufficientBuffer && attempt < 10; ++attempt) {
    rows->resize(count);
    error = (tables.*call)(*rows, &count);
  }
  // count now holds the rows actually written, which may be fewer than the buffer held.
  if (error == kErrorSuccess) rows->resize(count);
  return error;
}

// Address bytes are given in dotted order, so {127,0,0,1} is 127.0.0.1.
SocketOwnerRow Loopback(uint16_t port, uint32_t pid) { return {{127, 0, 0, 1}, port, pid}; }

// The client's ephemeral port belongs to a connected socket. It must not be listed as a listener
// even though it shares this pid.
TEST(SocketTablesTest, FindsTheSocketsOfThisProcess) {
  LocalSocket listener = LocalSocket::TcpListener();
  LocalSocket udp = LocalSocket::BoundUdp();
  ASSERT_GE(listener.fd(), 0);
  ASSERT_GE(udp.fd(), 0);
  // A connected pair: neither end is a listener.
  LocalSocket unused = LocalSocket::TcpListener();
  int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener.port());
  ASSERT_EQ(0, connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address));
  socklen_t length = sizeof address;
  // The kernel picked the client's port at connect, so getsockname is the only way to learn it.
  ASSERT_EQ(0, getsockname(client, reinterpret_cast<sockaddr*>(&address), &length));
  const uint16_t client_port = ntohs(address.sin_port);

  std::shared_ptr<SocketTables> tables = NewProcSocketTables();
  const uint32_t pid = static_cast<uint32_t>(getpid());
  std::vector<SocketOwnerRow> tcp;
  ASSERT_EQ(kErrorSuccess, Fetch(*tables, &SocketTables::TcpListeners, &tcp));
  EXPECT_THAT(tcp, Contains(Loopback(listener.port(), pid)));
  EXPECT_THAT(tcp, Contains(Loopback(unused.port(), pid)));
  for (const SocketOwnerRow& row : tcp) EXPECT_NE(client_port, row.local_port);

  std::vector<SocketOwnerRow> udp_rows;
  ASSERT_EQ(kErrorSuccess, Fetch(*tables, &SocketTables::UdpEndpoints, &udp_rows));
  EXPECT_THAT(udp_rows, Contains(Loopback(udp.port(), pid)));
  // A TCP listener's port must not leak into the UDP table under this pid.
  EXPECT_THAT(udp_rows, Not(Contains(Loopback(listener.port(), pid))));
  close(client);
}

// A one-row buffer fails the whole call: the count is reported, and the row is left as it was
// rather than partly filled.
TEST(SocketTablesTest, AShortBufferGetsTheCountAndNoRows) {
  LocalSocket first = LocalSocket::TcpListener();
  LocalSocket second = LocalSocket::TcpListener();
  ASSERT_GE(first.fd(), 0);
  ASSERT_GE(second.fd(), 0);
  std::shared_ptr<SocketTables> tables = NewProcSocketTables();
  size_t count = 0;
  ASSERT_EQ(kErrorInsufficientBuffer, tables->TcpListeners({}, &count));
  ASSERT_GE(count, 2u);
  // Other processes may open and close listeners meanwhile; ours keep the table above one row.
  const SocketOwnerRow untouched{{9, 9, 9, 9}, 9, 9};
  std::vector<SocketOwnerRow> rows(1, untouched);
  size_t again = 0;
  EXPECT_EQ(kErrorInsufficientBuffer, tables->TcpListeners(rows, &again));
  EXPECT_GE(again, 2u);
  EXPECT_EQ(untouched, rows.front());
}

// A stand-in for /proc in a directory of its own: the two tables and the processes' descriptors.
class ProcSocketTablesTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the X's in place, giving each run its own root. net holds the tcp and udp
  // tables.
  void SetUp() override {
    char pattern[] = "/tmp/socket_tables_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root_ = pattern;
    fs::create_directories(root_ / "net");
  }
  void TearDown() override { fs::remove_all(root_); }

  // "0100007F:1F90" on a little-endian machine: the address word as the kernel prints it.
  static std::string Endpoint(std::array<uint8_t, 4> address, uint16_t port) {
    // Copying the bytes into a host-order word reproduces the kernel's text. The port is printed
    // as four upper-case hex digits.
    uint32_t word = 0;
    std::memcpy(&word, address.data(), sizeof word);
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", word, port);
    return text;
  }

  static std::string Row(int slot, const std::string& local, const char* state,
                         const std::string& inode) {
    // Matches the header's columns, with the inode in the last column the header names.
    return "  " + std::to_string(slot) + ": " + local + " 00000000:0000 " + state +
           " 00000000:00000000 00:00000000 00000000  1000        0 " + inode +
           " 1 0000000000000000 100 0 0 10 0\n";
  }

  void WriteTable(const char* name, const std::string& rows) {
    // ofstream truncates, so each call replaces the table. The header line always comes first.
    std::ofstream(root_ / "net" / name)
        << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
           "timeout inode\n"
        << rows;
  }

  // Each link mirrors a /proc/<pid>/fd entry. A "socket:[inode]" target ties a table row to that
  // pid.
  void Descriptor(const std::string& pid, int fd, const std::string& target) {
    fs::create_directories(root_ / pid / "fd");
    fs::create_symlink(target, root_ / pid / "fd" / std::to_string(fd));
  }

  std::shared_ptr<SocketTables> Tables() { return NewProcSocketTables(root_.string()); }

  fs::path root_;
};

TEST_F(ProcSocketTablesTest, ReadsRowsAndOwners) {
  // Only rows in state 0A count as TCP listeners, so row 1 is dropped, while every UDP row is
  // kept. Inode 113 is also the target of pid 20's pipe, which does not count as a socket.
  WriteTable("tcp", Row(0, Endpoint({127, 0, 0, 1}, 4172), "0A", "111") +
                        Row(1, Endpoint({10, 1, 2, 3}, 50000), "01", "112") +  // established
                        Row(2, Endpoint({0, 0, 0, 0}, 443), "0A", "113") +
                        Row(3, Endpoint({192, 168, 7, 9}, 8443), "0A", "114"));
  WriteTable("udp", Row(0, Endpoint({0, 0, 0, 0}, 4172), "07", "211") +
                        Row(1, Endpoint({127, 0, 0, 53}, 53), "07", "0"));
  Descriptor("20", 3, "socket:[111]");
  Descriptor("20", 4, "pipe:[113]");
  Descriptor("20", 5, "socket:[211]");
  Descriptor("30", 7, "socket:[113]");
  // Both pids 30 and 7 hold 113, and 7 wins. The choice compares pids as numbers, since "30" sorts
  // before "7" as text.
  Descriptor("7", 9, "socket:[113]");    // shared after a fork: the lower id wins
  // A pid directory without fd, and a "self" entry, must be passed over without an error.
  fs::create_directories(root_ / "40");  // a process whose descriptors we cannot see
  fs::create_directories(root_ / "self" / "fd");

  std::vector<SocketOwnerRow> rows;
  ASSERT_EQ(kErrorSuccess, Fetch(*Tables(), &SocketTables::TcpListeners, &rows));
  // Inode 114 and UDP inode 0 match no descriptor, so their pid is 0.
  EXPECT_THAT(rows, UnorderedElementsAre(SocketOwnerRow{{127, 0, 0, 1}, 4172, 20},
                                         SocketOwnerRow{{0, 0, 0, 0}, 443, 7},
                                         SocketOwnerRow{{192, 168, 7, 9}, 8443, 0}));
  ASSERT_EQ(kErrorSuccess, Fetch(*Tables(), &SocketTables::UdpEndpoints, &rows));
  EXPECT_THAT(rows, UnorderedElementsAre(SocketOwnerRow{{0, 0, 0, 0}, 4172, 20},
                                         SocketOwnerRow{{127, 0, 0, 53}, 53, 0}));
}

TEST_F(ProcSocketTablesTest, EmptyTablesAreNotAnError) {
  WriteTable("tcp", "");
  // The preset 7 proves count is overwritten. An empty table with an empty span is success, not
  // insufficient buffer.
  size_t count = 7;
  EXPECT_EQ(kErrorSuccess, Tables()->TcpListeners({}, &count));
  EXPECT_EQ(0u, count);
}

// No net/udp file was written, so the call reports kErrorFileNotFound.
TEST_F(ProcSocketTablesTest, MissingTableIsFileNotFound) {
  size_t count = 0;
  EXPECT_EQ(kErrorFileNotFound, Tables()->UdpEndpoints({}, &count));
}

TEST_F(ProcSocketTablesTest, MalformedRowsAreInvalidData) {
  const std::string good = Endpoint({127, 0, 0, 1}, 80);
  const std::vector<std::string> malformed = {
      "   0: " + good + " 00000000:0000 0A\n",                     // fields missing
      Row(0, "0100007F1F90", "0A", "1"),                           // no colon
      Row(0, "0100007F:1F9", "0A", "1"),                           // short port
      Row(0, "0100007G:1F90", "0A", "1"),                          // not hex
      Row(0, "00000000000000000000000000000001:1F90", "0A", "1"),  // an IPv6 row
      Row(0, good, "0A0", "1"),                                    // state
      Row(0, good, "0A", "x"),                                     // inode
  };
  // A single bad row, including a 32-digit IPv6 address, fails the whole call instead of being
  // skipped.
  for (const std::string& row : malformed) {
    WriteTable("tcp", row);
    size_t count = 0;
    EXPECT_EQ(kErrorInvalidData, Tables()->TcpListeners({}, &count)) << row;
  }
}

}  // namespace
}  // namespace platform
