/*
 * Checks the binary trace record built for operation events and the frame that each of the three
 * trace calls writes to the platform trace sink. The helpers read little-endian integers and
 * zero-terminated UTF-16 names from raw bytes. They show the layout: session, process id and kind
 * as 4-byte fields at 0, 4 and 8, an 8-byte timestamp at 12, then three 1024-byte name slots at
 * 20, 1044 and 2068. Each trace call is sent to a temporary file, whose bytes are compared along
 * with the call's log line.
 */
#include "xmlapi/protocol/operation_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/trace_sink.h"
#include "tests/unit/common/log_capture.h"

namespace xmlapi {
namespace {

// Combines size bytes starting at offset, lowest byte first; for example bytes 0x11 0x00 give 17.
// offset + size must lie within record.
uint64_t ReadLittleEndian(const std::vector<uint8_t>& record, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(record[offset + i]) << (8 * i);
  return value;
}

std::u16string ReadName(const std::vector<uint8_t>& record, size_t offset) {
  std::u16string name;
  // Reads at most 512 UTF-16 units, which is one slot's 1024 bytes, and stops at the first zero
  // unit.
  for (size_t i = offset; i < offset + 1024; i += 2) {
    char16_t c = static_cast<char16_t>(ReadLittleEndian(record, i, 2));
    if (c == 0) break;
    name += c;
  }
  return name;
}

TEST(OperationTraceTest, RecordLayout) {
  std::vector<uint8_t> record = BuildTraceRecord(TraceKind::kBegin, "Orrin Agent", "pelu_xmlapi",
                                                 "SET_USER_DESKTOP_PREFERENCES", 17);
  // 20 header bytes plus three 1024-byte name slots: 20 + 3 * 1024 = 3092.
  ASSERT_EQ(record.size(), 3092u);
  EXPECT_EQ(ReadLittleEndian(record, 0, 4), 17u);
  EXPECT_EQ(ReadLittleEndian(record, 4, 4), static_cast<uint64_t>(getpid()));
  EXPECT_EQ(ReadLittleEndian(record, 8, 4), 1u);
  // A FILETIME of this century: after 2020-01-01.
  EXPECT_GT(ReadLittleEndian(record, 12, 8), 132223104000000000ULL);
  EXPECT_EQ(ReadName(record, 20), u"Orrin Agent");
  EXPECT_EQ(ReadName(record, 1044), u"pelu_xmlapi");
  EXPECT_EQ(ReadName(record, 2068), u"SET_USER_DESKTOP_PREFERENCES");
}

TEST(OperationTraceTest, NoSessionIsTheServiceSessionAndLongNamesAreCut) {
  std::vector<uint8_t> record =
      BuildTraceRecord(TraceKind::kEnd, std::string(600, 'c'), "m", "op", -1);
  // A session of -1 is stored as 0.
  EXPECT_EQ(ReadLittleEndian(record, 0, 4), 0u);
  EXPECT_EQ(ReadLittleEndian(record, 8, 4), 2u);
  // The 600-character name is cut to 511 units, so the slot keeps a zero terminator at 20 + 2 *
  // 511, which the next line checks.
  EXPECT_EQ(ReadName(record, 20).size(), 511u);
  EXPECT_EQ(ReadLittleEndian(record, 20 + 2 * 511, 2), 0u);
}

// Each kind of event goes to the sink with its opcode (BEGIN 1, END 2, NOTIFY 3) in the frame,
// its kind in the record (NOTIFY 0, BEGIN 1, END 2), and its own "Sending" line in the log.
TEST(OperationTraceTest, EachKindIsWrittenWithItsOpcode) {
  using TraceCall = void (*)(std::string_view, std::string_view, std::string_view, int32_t);
  struct Case {
    const char* name;
    TraceCall call;
    uint8_t opcode;
    uint32_t kind;
  };
  const Case kCases[] = {
      {"BEGIN", traceOperationBegin, 1, 1},
      {"END", traceOperationEnd, 2, 2},
      {"NOTIFY", traceOperationNotify, 3, 0},
  };
  const std::string path =
      ::testing::TempDir() + "operation_trace_test_" + std::to_string(getpid()) + ".bin";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removed first so that each case reads only its own frame, and the sink is reset before the
    // file is read.
    std::filesystem::remove(path);
    ASSERT_EQ(platform::SetTraceFile(path), 0u);
    testing::LogCapture log;
    c.call("Orrin Agent", "pelu_xmlapi", "SESSION_LOCKED", 5);
    ASSERT_EQ(platform::SetTraceFile(""), 0u);

    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> frame{std::istreambuf_iterator<char>(in), {}};
    // The sink frame is a 7-byte header (2-byte event id, 1-byte opcode, 4-byte record length)
    // followed by the 3092-byte record.
    ASSERT_EQ(frame.size(), 7u + 3092u);
    EXPECT_EQ(ReadLittleEndian(frame, 0, 2), 16u);  // event id
    EXPECT_EQ(frame[2], c.opcode);
    EXPECT_EQ(ReadLittleEndian(frame, 3, 4), 3092u);
    std::vector<uint8_t> record(frame.begin() + 7, frame.end());
    EXPECT_EQ(ReadLittleEndian(record, 0, 4), 5u);
    EXPECT_EQ(ReadLittleEndian(record, 8, 4), c.kind);
    EXPECT_EQ(ReadName(record, 2068), u"SESSION_LOCKED");
    // The log line ends with the operation name joined to the kind name by an underscore, for
    // example SESSION_LOCKED_END.
    EXPECT_TRUE(log.Contains(std::string("drel - pelu_xmlapi Sending SESSION_LOCKED_") + c.name))
        << log.Text();
    EXPECT_FALSE(log.Contains("Failed Sending"));
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace xmlapi
