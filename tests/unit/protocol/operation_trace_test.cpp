#include "xmlapi/protocol/operation_trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace xmlapi {
namespace {

uint64_t ReadLittleEndian(const std::vector<uint8_t>& record, size_t offset, size_t size) {
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(record[offset + i]) << (8 * i);
  return value;
}

std::u16string ReadName(const std::vector<uint8_t>& record, size_t offset) {
  std::u16string name;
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
  EXPECT_EQ(ReadLittleEndian(record, 0, 4), 0u);
  EXPECT_EQ(ReadLittleEndian(record, 8, 4), 2u);
  EXPECT_EQ(ReadName(record, 20).size(), 511u);
  EXPECT_EQ(ReadLittleEndian(record, 20 + 2 * 511, 2), 0u);
}

}  // namespace
}  // namespace xmlapi
