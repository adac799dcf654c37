/*
 * Tests the trace sink. SetTraceFile points writing at a file that is appended to, or stops
 * writing when given an empty path. WriteTraceEvent frames each event as a 7-byte header followed
 * by the body: a 16-bit id, an 8-bit opcode and a 32-bit length, all little-endian. ReadRecords
 * parses the file back by that framing so tests can compare whole records. The fixture gives each
 * process its own temporary file and clears the sink after every test.
 */
#include "platform/trace_sink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "platform/error.h"

namespace platform {
namespace {

struct Record {
  uint16_t id;
  uint8_t opcode;
  std::vector<uint8_t> bytes;
  bool operator==(const Record&) const = default;
};

// Reads the file back as framed records; a torn or short record fails the test.
std::vector<Record> ReadRecords(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Record> records;
  size_t at = 0;
  while (at < data.size()) {
    // Fewer than 7 bytes left cannot hold a header, so the loop records a failure and stops rather
    // than reading past the end.
    EXPECT_GE(data.size() - at, 7u) << "header cut at " << at;
    if (data.size() - at < 7) break;
    uint16_t id = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    uint8_t opcode = data[at + 2];
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t{data[at + 3 + i]} << (8 * i);
    at += 7;
    // The length is checked against the remaining bytes before the copy, so a torn last record
    // fails here instead of overrunning data.
    EXPECT_LE(length, data.size() - at) << "record cut at " << at;
    if (length > data.size() - at) break;
    records.push_back({id, opcode, {data.begin() + at, data.begin() + at + length}});
    at += length;
  }
  return records;
}

class TraceSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps test processes run in parallel from sharing one file. The
    // remove drops any leftover from an earlier run.
    path_ = std::filesystem::temp_directory_path() /
            ("trace_sink_test_" + std::to_string(getpid()) + ".bin");
    std::filesystem::remove(path_);
  }
  void TearDown() override {
    // Clearing the sink first closes the file before it is removed and leaves later tests with
    // nothing configured.
    SetTraceFile("");
    std::filesystem::remove(path_);
  }
  std::filesystem::path path_;
};

TEST_F(TraceSinkTest, NothingConfiguredIsSuccess) {
  EXPECT_EQ(WriteTraceEvent(1, 0, {1, 2, 3}), kErrorSuccess);
}

TEST_F(TraceSinkTest, FramesRecordsLittleEndian) {
  ASSERT_EQ(SetTraceFile(path_.string()), kErrorSuccess);
  ASSERT_EQ(WriteTraceEvent(0x0102, 0x03, {0xaa, 0xbb}), kErrorSuccess);
  ASSERT_EQ(WriteTraceEvent(0xfffe, 0xf0, {}), kErrorSuccess);
  std::ifstream in(path_, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Example: id 0x0102 is written low byte first as 02 01, then opcode 03, then length 2 as 02 00
  // 00 00, then the body. The empty second record is a bare header with length 0.
  EXPECT_EQ(data, (std::vector<uint8_t>{0x02, 0x01, 0x03, 2, 0, 0, 0, 0xaa, 0xbb,  //
                                        0xfe, 0xff, 0xf0, 0, 0, 0, 0}));
}

TEST_F(TraceSinkTest, AppendsToExistingFileAndStopsOnEmptyPath) {
  ASSERT_EQ(SetTraceFile(path_.string()), kErrorSuccess);
  ASSERT_EQ(WriteTraceEvent(1, 1, {1}), kErrorSuccess);
  ASSERT_EQ(SetTraceFile(""), kErrorSuccess);
  // Written while no file is set, so the call succeeds but the event is stored nowhere.
  ASSERT_EQ(WriteTraceEvent(2, 2, {2}), kErrorSuccess);
  ASSERT_EQ(SetTraceFile(path_.string()), kErrorSuccess);
  ASSERT_EQ(WriteTraceEvent(3, 3, {3}), kErrorSuccess);
  EXPECT_EQ(ReadRecords(path_), (std::vector<Record>{{1, 1, {1}}, {3, 3, {3}}}));
}

TEST_F(TraceSinkTest, UnopenablePathKeepsTheCurrentFile) {
  ASSERT_EQ(SetTraceFile(path_.string()), kErrorSuccess);
  // This path lies below the trace file itself, so it cannot be opened. The earlier file stays the
  // target, as the single record read back shows.
  EXPECT_EQ(SetTraceFile((path_ / "no" / "such" / "dir").string()), kErrorFileNotFound);
  ASSERT_EQ(WriteTraceEvent(7, 7, {7}), kErrorSuccess);
  EXPECT_EQ(ReadRecords(path_), (std::vector<Record>{{7, 7, {7}}}));
}

TEST_F(TraceSinkTest, ConcurrentWritersNeverInterleave) {
  ASSERT_EQ(SetTraceFile(path_.string()), kErrorSuccess);
  constexpr int kThreads = 4;
  constexpr int kRecords = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread's body has its own length and fill byte; thread 2, for example, writes 1002
      // bytes of 2. A record whose bytes mix threads, or whose length belongs to another id,
      // therefore fails the check below.
      std::vector<uint8_t> body(1000 + t, static_cast<uint8_t>(t));
      for (int i = 0; i < kRecords; ++i) WriteTraceEvent(static_cast<uint16_t>(t), 1, body);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::map<uint16_t, int> counts;
  for (const Record& record : ReadRecords(path_)) {
    EXPECT_EQ(record.bytes, std::vector<uint8_t>(1000 + record.id, record.id));
    ++counts[record.id];
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(counts[t], kRecords) << "thread " << t;
}

}  // namespace
}  // namespace platform
