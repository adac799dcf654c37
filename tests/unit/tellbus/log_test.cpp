#include "tellbus/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Sends the log to a fresh file for the test and reads it back.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z WARN pelu_xmlapi \[\d+\] )"
                   R"(Processing get-configuration for sessionId=3)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

TEST_F(LogTest, LevelsBelowTheSettingAreDropped) {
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
        __SysMessage(kLogInfo, "m", "thread %d line %d %s", t, i, std::string(100, 'x').c_str());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::regex shape(R"(.* INFO m \[\d+\] thread \d line \d+ x{100})");
  for (const std::string& line : lines) ASSERT_TRUE(std::regex_match(line, shape)) << line;
}

TEST_F(LogTest, ExternalLogGoesToTheHookOnlyWhenSet) {
  corelogExternal("corerun", kLogError, "dropped %d", 1);
  EXPECT_TRUE(Lines().empty());
  CORE::SetLogExternalHook(&CORE::LogExternalToSysMessage);
  corelogExternal("corerun", kLogError, "group wait %d ms", 2000);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR corerun"), std::string::npos);
  EXPECT_NE(lines[0].find("group wait 2000 ms"), std::string::npos);
}

TEST_F(LogTest, UnwritableLogFileKeepsTheCurrentSink) {
  EXPECT_FALSE(CORE::SetLogFile("/nonexistent-dir/x.log"));
  __SysMessage(kLogInfo, "m", "still here");
  EXPECT_EQ(Lines().size(), 1u);
}

}  // namespace
