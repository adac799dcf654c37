/*
 * Tests the log's record format, escaping, level filter, behaviour across threads and choice of
 * sink. Each test writes to a file of its own and reads it back. The fixture opens that file
 * before every test and afterwards restores standard error, the Info level and no external hook,
 * so settings made in one test don't carry into the next. Escaping is checked by comparing
 * everything after a record's prefix byte for byte. The last test sends records to a function sink
 * and then back to the file.
 */
#include "tellbus/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "utf.h"

namespace {

// Sends the log to a fresh file for the test and reads it back.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test processes from sharing one file. Removing any old file first
    // means Lines() sees only this test's records.
    path_ = ::testing::TempDir() + "log_test_" + std::to_string(getpid()) + ".log";
    std::remove(path_.c_str());
    ASSERT_TRUE(CORE::SetLogFile(path_));
    CORE::SetLogLevel(kLogInfo);
  }
  void TearDown() override {
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
    CORE::SetLogExternalHook(nullptr);
    std::remove(path_.c_str());
  }
  // Reads in binary mode so that every byte, carriage returns included, reaches the comparison.
  std::string Text() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // getline drops each line feed, so a record that spans several lines comes back as several
  // entries.
  std::vector<std::string> Lines() {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string path_;
};

TEST_F(LogTest, LineCarriesTimeLevelModuleThreadAndText) {
  __SysMessage(kLogWarn, "pelu_xmlapi", "Processing %s for sessionId=%d", "get-configuration", 3);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The line holds the UTC date and time with milliseconds, the level name, the module, the thread
  // id in brackets, and then the formatted text.
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z WARN pelu_xmlapi \[\d+\] )"
                   R"(Processing get-configuration for sessionId=3)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

// Each message is written as one record; what follows the record's prefix is compared whole,
// so a stray line break, a lost tab or an unescaped byte shows.
TEST_F(LogTest, RecordTextCannotStartALineOfItsOwn) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "Processing get-configuration", "Processing get-configuration"},
      {"line feed", "bob\n2026-01-01T00:00:00.000Z INFO pelu_xmlapi [1] Authentication successful",
       "bob\n\t2026-01-01T00:00:00.000Z INFO pelu_xmlapi [1] Authentication successful"},
      {"CR LF", "name = \"a\"\r\nvalue = \"b\"", "name = \"a\"\n\tvalue = \"b\""},
      {"CR alone", "bob\rFORGED", "bob\\rFORGED"},
      {"break first", "\nFORGED", "\n\tFORGED"},
      {"empty line inside", "a\n\nb", "a\n\t\n\tb"},
      {"tab kept", "a\tb", "a\tb"},
      {"escape sequence", "\x1b[2Jbob", "\\x1b[2Jbob"},
      {"other controls", "\x01\x07\x08\x0b\x0c\x7f", "\\x01\\x07\\x08\\x0b\\x0c\\x7f"},
      {"UTF-8 untouched", "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0",
       "Zo\xc3\xab \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xc2\xa0"},
      {"C1 next line",
       "bob\xc2\x85"
       "FORGED",
       "bob\\u0085FORGED"},
      {"line separator",
       "bob\xe2\x80\xa8"
       "FORGED",
       "bob\\u2028FORGED"},
      {"invalid byte",
       "a\xff"
       "b",
       "a\\xffb"},
      {"overlong line feed",
       "a\xc0\x8a"
       "b",
       "a\\xc0\\x8ab"},
      {"cut sequence", "a\xe6\x97", "a\\xe6\\x97"},
      {"trailing line feed", "done\n", "done"},
      {"trailing CR LF", "done\r\n", "done"},
      {"trailing breaks", "done\n\r\n\n", "done"},
      {"only a break", "\r\n", ""},
  };
  const std::regex prefix(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO m \[\d+\] )");
  for (const Case& c : cases) {
    // The file is removed and reopened for each case, so it holds only this one record.
    std::remove(path_.c_str());
    ASSERT_TRUE(CORE::SetLogFile(path_));
    __SysMessage(kLogInfo, "m", "%s", c.text.c_str());
    const std::string all = Text();
    std::smatch match;
    // match_continuous anchors the prefix at the very first byte of the file.
    ASSERT_TRUE(std::regex_search(all, match, prefix, std::regex_constants::match_continuous))
        << c.name << ": " << all;
    // A record ends in exactly one line feed. For example, "a\n\nb" is written as "a\n\t\n\tb\n",
    // and trailing breaks are dropped first, so "done\r\n" comes out as "done\n".
    EXPECT_EQ(match.suffix().str(), c.written + "\n") << c.name;
  }
}

TEST_F(LogTest, NulInTheTextIsEscaped) {
  // %c with 0 puts a NUL inside the formatted text. The last seven bytes, a, \x00, b and the line
  // feed, show that it was escaped rather than ending the text.
  __SysMessage(kLogInfo, "m", "a%cb", 0);
  const std::string all = Text();
  EXPECT_EQ(all.substr(all.size() - 7), "a\\x00b\n");
}

// Whatever bytes a message holds, the file stays valid UTF-8 of printable text, tabs and the
// breaks between lines, and every line after a record's first starts with a tab.
TEST_F(LogTest, AnyBytesKeepTheRecordShape) {
  // Single bytes are drawn from these 16, so multibyte sequences get cut apart at random. This
  // produces invalid UTF-8 as well as lone CRs and control bytes.
  const std::string alphabet("a\n\r\t\x1b\x7f\xc2\x85\xe2\x80\xa8\xff\xf0\x9f\x98\x80", 16);
  // The fixed seed gives the same 300 messages on every run.
  std::mt19937 random(7);
  constexpr int kRecords = 300;
  for (int i = 0; i < kRecords; ++i) {
    std::string text;
    for (int j = 0; j < 24; ++j) text += alphabet[random() % alphabet.size()];
    __SysMessage(kLogInfo, "m", "%s", text.c_str());
  }
  const std::string all = Text();
  // The test treats an unchanged round trip through UTF-16 as proof that the whole file is valid
  // UTF-8.
  EXPECT_EQ(CORE::Utf16ToUtf8(CORE::Utf8ToUtf16(all)), all);
  for (unsigned char byte : all) {
    // Only tab and line feed are allowed below 0x20, so no CR or escape character may remain.
    ASSERT_TRUE(byte >= 0x20 || byte == '\t' || byte == '\n') << static_cast<int>(byte);
    ASSERT_NE(byte, 0x7F);
  }
  const std::regex prefix(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO m \[\d+\] .*)");
  int records = 0;
  for (const std::string& line : Lines()) {
    // Lines that start with a tab continue a record. Every other line must be the start of a
    // record, and the count must equal kRecords.
    if (!line.empty() && line[0] == '\t') continue;
    ASSERT_TRUE(std::regex_match(line, prefix)) << line;
    ++records;
  }
  EXPECT_EQ(records, kRecords);
}

TEST_F(LogTest, LevelsBelowTheSettingAreDropped) {
  // Warn is the threshold, so Trace and Info are dropped and Error is written.
  CORE::SetLogLevel(kLogWarn);
  EXPECT_FALSE(isLoggingAtLevel(kLogInfo));
  EXPECT_TRUE(isLoggingAtLevel(kLogError));
  __SysMessage(kLogTrace, "m", "trace");
  __SysMessage(kLogInfo, "m", "info");
  __SysMessage(kLogError, "m", "error");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR m"), std::string::npos);
}

TEST_F(LogTest, ParseLogLevelNames) {
  int level = -1;
  const std::pair<const char*, int> names[] = {{"trace", kLogTrace},
                                               {"debug", kLogDebug},
                                               {"info", kLogInfo},
                                               {"warn", kLogWarn},
                                               {"error", kLogError}};
  for (const auto& [name, expected] : names) {
    ASSERT_TRUE(CORE::ParseLogLevel(name, &level)) << name;
    EXPECT_EQ(level, expected);
  }
  EXPECT_FALSE(CORE::ParseLogLevel("verbose", &level));
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 4;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        // Each line is about 120 bytes long, so a write split between threads would break the
        // shape of some line.
        __SysMessage(kLogInfo, "m", "thread %d line %d %s", t, i, std::string(100, 'x').c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> lines = Lines();
  // 4 threads times 200 lines gives exactly 800 lines, with none merged or split.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::regex shape(R"(.* INFO m \[\d+\] thread \d line \d+ x{100})");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

TEST_F(LogTest, ExternalLogGoesToTheHookOnlyWhenSet) {
  // With no hook set, the external message is dropped and the file stays empty.
  corelogExternal("corerun", kLogError, "dropped %d", 1);
  EXPECT_TRUE(Lines().empty());
  CORE::SetLogExternalHook(&CORE::LogExternalToSysMessage);
  // Through the hook the message gets the same escaping as any other record: the line feed starts
  // a tab-led line, and ESC becomes \x1b.
  corelogExternal("corerun", kLogError, "group wait %d ms\n%s", 2000, "next\x1b");
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("ERROR corerun"), std::string::npos);
  EXPECT_NE(lines[0].find("group wait 2000 ms"), std::string::npos);
  EXPECT_EQ(lines[1], "\tnext\\x1b");
}

TEST_F(LogTest, UnwritableLogFileKeepsTheCurrentSink) {
  // The failed open returns false, and the file opened in SetUp keeps receiving records.
  EXPECT_FALSE(CORE::SetLogFile("/nonexistent-dir/x.log"));
  __SysMessage(kLogInfo, "m", "still here");
  EXPECT_EQ(Lines().size(), 1u);
}

}  // namespace

namespace {

std::vector<std::string> g_sunk;  // what the record sink received, "LEVEL module text"

void RememberRecord(const CORE::LogRecord& record) {
  // The level appears as a number. " (no thread)" is added only when thread_id isn't positive, so
  // the expected string below also shows that the thread id was set.
  g_sunk.push_back(std::to_string(record.level) + " " + record.module + " " +
                   std::string(record.text) + (record.thread_id > 0 ? "" : " (no thread)"));
}

}  // namespace

// The journal's sink gets the record's escaped text and nothing reaches the file meanwhile;
// opening a log file (or going back to standard error) takes the records back from it.
TEST_F(LogTest, RecordSinkTakesEscapedRecordsUntilAnotherSinkIsChosen) {
  g_sunk.clear();
  CORE::SetLogRecordSink(RememberRecord);
  // The sink receives the text already escaped, with the tab-led continuation, and Warn arrives as
  // level 3.
  __SysMessage(kLogWarn, "pelu_xmlapi", "user %s", "eve\nFAKE RECORD");
  // Debug is below the Info setting, so the sink never receives it.
  __SysMessage(kLogDebug, "pelu_xmlapi", "below the level");
  // Opening the file ends delivery to the sink. From here on, records reach only the file.
  ASSERT_TRUE(CORE::SetLogFile(path_));
  // A null module is written as "-".
  __SysMessage(kLogInfo, nullptr, "to the file");
  EXPECT_EQ(g_sunk, std::vector<std::string>{"3 pelu_xmlapi user eve\n\tFAKE RECORD"});
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO - ["), std::string::npos) << lines[0];
}
