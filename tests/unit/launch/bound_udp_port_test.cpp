/*
 * Tests FindBoundUdpPort, which parses a TCP port string, finds the PID of the first listener on
 * that port in the TCP table, then returns the port of that PID's first row in the UDP table.
 * FakeSocketTables is installed for each fixture test through SetSocketTables and answers from
 * fixed row versions while counting calls, so tests can drive growing tables, errors and
 * impossible sizes. Failure cases check that nothing is found, that the output string stays
 * unchanged, and which log lines appear or do not. The system test uses the real process socket
 * tables with a listener and a UDP socket of this process.
 */
#include "xmlapi/launch/bound_udp_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/socket_tables.h"
#include "tests/unit/common/local_sockets.h"
#include "tests/unit/common/log_capture.h"

namespace xmlapi {
namespace {

using platform::SocketOwnerRow;
using Rows = std::vector<SocketOwnerRow>;

// Tables that answer from fixed rows. A table with several versions answers the next version at
// each call (the last one from then on), as a table that changes between two calls would.
class FakeSocketTables : public platform::SocketTables {
 public:
  // One table's script: versions starts as a single empty table, and calls counts every call,
  // failing ones included.
  struct Table {
    std::vector<Rows> versions = {{}};
    uint32_t error = 0;
    size_t claimed_count = 0;  // when not 0, the count it always claims to need
    int calls = 0;
  };

  uint32_t TcpListeners(std::span<SocketOwnerRow> rows, size_t* count) override {
    return Answer(&tcp, rows, count);
  }
  uint32_t UdpEndpoints(std::span<SocketOwnerRow> rows, size_t* count) override {
    return Answer(&udp, rows, count);
  }

  Table tcp;
  Table udp;

 private:
  // Picks the version by call count before checking for an error; otherwise it reports the rows
  // needed and copies them only when the buffer holds them all, so a first call with too small a
  // buffer yields the needed count.
  static uint32_t Answer(Table* table, std::span<SocketOwnerRow> rows, size_t* count) {
    const Rows& version =
        table->versions[std::min<size_t>(table->calls++, table->versions.size() - 1)];
    if (table->error != 0) return table->error;
    if (table->claimed_count != 0) {
      *count = table->claimed_count;
      return platform::kErrorInsufficientBuffer;
    }
    *count = version.size();
    if (rows.size() < version.size()) return platform::kErrorInsufficientBuffer;
    std::copy(version.begin(), version.end(), rows.begin());
    return platform::kErrorSuccess;
  }
};

// A row with the given port and owning PID, as the log lines read them.
SocketOwnerRow Row(uint16_t port, uint32_t pid) { return {{0, 0, 0, 0}, port, pid}; }

class BoundUdpPortTest : public ::testing::Test {
 protected:
  BoundUdpPortTest() : tables_(std::make_shared<FakeSocketTables>()) {
    // Installed for each test and removed by the destructor so later tests do not see the fake.
    platform::SetSocketTables(tables_);
  }
  ~BoundUdpPortTest() override { platform::SetSocketTables(nullptr); }

  std::shared_ptr<FakeSocketTables> tables_;
  // Captures from fixture construction on, before any lookup runs.
  testing::LogCapture log_;
};

TEST_F(BoundUdpPortTest, InvalidPortsAreNotLookedUp) {
  // Empty, zero, signed, padded, hex, above 65535 and overflowing inputs; each is rejected before
  // any table call and logged once, giving ten lines.
  for (const char* port :
       {"", "0", "abc", "-1", "+80", " 80", "80 ", "0x50", "65536", "99999999999"}) {
    CORE::corestring udp = "unchanged";
    EXPECT_FALSE(FindBoundUdpPort(port, &udp)) << port;
    EXPECT_EQ("unchanged", udp);
  }
  EXPECT_EQ(0, tables_->tcp.calls);
  EXPECT_EQ(10u, log_.Count("No valid TCP port for lookup"));
}

TEST_F(BoundUdpPortTest, TheListenersFirstUdpSocketAnswers) {
  // PID 20 is the first listener on 4172, so PID 30 is never reached; PID 20's first UDP row,
  // 4172, wins over 4173.
  tables_->tcp.versions = {{Row(80, 10), Row(4172, 20), Row(4172, 30)}};
  tables_->udp.versions = {{Row(5000, 10), Row(4172, 20), Row(4173, 20)}};
  CORE::corestring udp;
  ASSERT_TRUE(FindBoundUdpPort("4172", &udp));
  EXPECT_EQ("4172", udp);
  EXPECT_TRUE(
      log_.InOrder("PID 10 is listening on TCP port 80", "PID 20 is listening on TCP port 4172"));
  EXPECT_FALSE(log_.Contains("PID 30 is listening"));
  EXPECT_TRUE(log_.Contains("Found PID 20 from TCP port 4172"));
  EXPECT_TRUE(log_.InOrder("PID 10 is bound to UDP port 5000", "Found bound UDP port: 4172"));
}

TEST_F(BoundUdpPortTest, TablesThatGrowBetweenCallsAreAskedAgain) {
  // The first call sizes the buffer for one row, the second finds two rows and fails again, and
  // the third succeeds: three calls, logged sizes one row then two rows.
  tables_->tcp.versions = {{Row(80, 10)}, {Row(80, 10), Row(4172, 20)}};
  tables_->udp.versions = {{Row(4172, 20)}};
  CORE::corestring udp;
  ASSERT_TRUE(FindBoundUdpPort("4172", &udp));
  EXPECT_EQ("4172", udp);
  EXPECT_EQ(3, tables_->tcp.calls);
  const std::string one_row = std::to_string(sizeof(SocketOwnerRow));
  const std::string two_rows = std::to_string(2 * sizeof(SocketOwnerRow));
  EXPECT_TRUE(log_.InOrder("GetExtendedTcpTable requires buffer size " + one_row,
                           "GetExtendedTcpTable requires buffer size " + two_rows));
  EXPECT_TRUE(log_.Contains("GetExtendedUdpTable requires buffer size " + one_row));
}

// udp_claimed_count comes last with a default so most cases can leave it out.
struct FailureCase {
  const char* name;
  Rows tcp;
  uint32_t tcp_error;
  size_t tcp_claimed_count;
  Rows udp;
  uint32_t udp_error;
  std::vector<std::string> log_lines;
  std::vector<std::string> absent_lines = {};
  size_t udp_claimed_count = 0;
};

// Lets gtest print a case by its name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BoundUdpPortFailureTest : public BoundUdpPortTest,
                                public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BoundUdpPortFailureTest, FindsNothing) {
  const FailureCase& c = GetParam();
  tables_->tcp.versions = {c.tcp};
  tables_->tcp.error = c.tcp_error;
  tables_->tcp.claimed_count = c.tcp_claimed_count;
  tables_->udp.versions = {c.udp};
  tables_->udp.error = c.udp_error;
  tables_->udp.claimed_count = c.udp_claimed_count;
  CORE::corestring udp = "unchanged";
  EXPECT_FALSE(FindBoundUdpPort("4172", &udp));
  EXPECT_EQ("unchanged", udp);
  for (const std::string& line : c.log_lines) EXPECT_TRUE(log_.Contains(line)) << line;
  for (const std::string& line : c.absent_lines) EXPECT_FALSE(log_.Contains(line)) << line;
}

// The cases show that a listener owned by PID 0 counts as none, that the UDP socket is matched by
// PID rather than by port, that table errors are logged with their numeric code, and that an
// allocation failure ends the lookup without a table failure being logged.
INSTANTIATE_TEST_SUITE_P(
    BoundUdpPortFailures, BoundUdpPortFailureTest,
    ::testing::Values(FailureCase{"NoListener",
                                  {Row(80, 10)},
                                  0,
                                  0,
                                  {Row(4172, 10)},
                                  0,
                                  {"Unable to find a PID listening on TCP port 4172"}},
                      FailureCase{"ListenerOfAnUnknownProcess",
                                  {Row(4172, 0)},
                                  0,
                                  0,
                                  {Row(4172, 0)},
                                  0,
                                  {"Unable to find a PID listening on TCP port 4172"}},
                      FailureCase{"ListenerWithoutUdpSocket",
                                  {Row(4172, 20)},
                                  0,
                                  0,
                                  {Row(4172, 21)},
                                  0,
                                  {"PID 21 is bound to UDP port 4172",
                                   "Unable to find a bound UDP port for PID 20"}},
                      FailureCase{"TcpTableFails",
                                  {},
                                  platform::kErrorAccessDenied,
                                  0,
                                  {},
                                  0,
                                  {"GetExtendedTcpTable failed: 5"}},
                      FailureCase{"UdpTableFails",
                                  {Row(4172, 20)},
                                  0,
                                  0,
                                  {},
                                  platform::kErrorInvalidData,
                                  {"GetExtendedUdpTable failed: 13"}},
                      // A buffer that cannot be had ends the look-up; the table did not fail.
                      FailureCase{"TcpTableClaimsAnImpossibleSize",
                                  {},
                                  0,
                                  std::numeric_limits<size_t>::max() / 2,
                                  {},
                                  0,
                                  {"Memory allocation failed for 4294967295 bytes"},
                                  {"GetExtendedTcpTable failed", "GetExtendedUdpTable"}},
                      FailureCase{"UdpTableClaimsAnImpossibleSize",
                                  {Row(4172, 20)},
                                  0,
                                  0,
                                  {},
                                  0,
                                  {"Found PID 20 from TCP port 4172",
                                   "Memory allocation failed for 4294967295 bytes"},
                                  {"GetExtendedUdpTable failed", "Unable to find a bound UDP port"},
                                  std::numeric_limits<size_t>::max() / 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoundUdpPortSystemTest, FindsTheUdpPortOfThisProcess) {
  // The real tables, so the result depends on this process's own sockets.
  platform::SetSocketTables(platform::NewProcSocketTables());
  testing::LocalSocket listener = testing::LocalSocket::TcpListener();
  testing::LocalSocket udp_socket = testing::LocalSocket::BoundUdp();
  ASSERT_GE(listener.fd(), 0);
  ASSERT_GE(udp_socket.fd(), 0);
  testing::LogCapture log;

  CORE::corestring udp;
  ASSERT_TRUE(FindBoundUdpPort(std::to_string(listener.port()), &udp)) << log.Text();
  EXPECT_EQ(std::to_string(udp_socket.port()), udp);
  // The PID found must be this process's own.
  EXPECT_TRUE(log.Contains("Found PID " + std::to_string(getpid()) + " from TCP port " +
                           std::to_string(listener.port())));
}

}  // namespace
}  // namespace xmlapi
