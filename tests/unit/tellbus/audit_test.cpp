/*
 * Tests for the audit trail. OpenAuditTrail sets the file, its size limit and how many rotated
 * files to keep. Audit writes one JSON object per line, holding the event name, a UTC time and the
 * given fields. A sink set by SetAuditSink receives each event name together with its line. Each
 * test works in its own temporary folder, and TearDown closes the trail and clears the sink, so no
 * later test writes into a removed folder.
 */
#include "tellbus/audit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Parses each line as its own JSON value. nlohmann::json::parse throws on text that is not whole
// JSON, which fails the test, so a split or merged record shows up here.
std::vector<nlohmann::json> Records(const fs::path& path) {
  std::vector<nlohmann::json> records;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) records.push_back(nlohmann::json::parse(line));
  return records;
}

class AuditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("audit_test_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / "audit.log";
  }
  void TearDown() override {
    CORE::CloseAuditTrail();
    CORE::SetAuditSink(nullptr);
    fs::remove_all(dir_);
  }
  fs::path dir_;
  fs::path path_;
};

TEST_F(AuditTest, OneJsonLinePerEventWithItsFieldsAndNoEmptyOnes) {
  ASSERT_TRUE(CORE::OpenAuditTrail(path_, 1 << 20, 3));
  // The newline and quotes in "user" must be escaped within one line, and the empty "sid" must be
  // left out. The invalid UTF-8 in "bytes" must still come out as a JSON string the parser
  // accepts.
  CORE::Audit(CORE::kAuditSignIn, {{"result", "failure"},
                                   {"user", "eve\n{\"event\":\"forged\"}"},
                                   {"sid", ""},
                                   {"bytes", std::string("\xff\xfe", 2)}});
  CORE::Audit(CORE::kAuditLaunch, {{"kind", "desktop"}});
  const std::vector<nlohmann::json> records = Records(path_);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["event"], "sign-in");
  EXPECT_EQ(records[0]["user"], "eve\n{\"event\":\"forged\"}");
  EXPECT_FALSE(records[0].contains("sid"));
  EXPECT_TRUE(records[0]["bytes"].is_string());
  EXPECT_TRUE(records[0]["time"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(records[1]["event"], "launch");
}

// A full file moves aside and the oldest beyond `keep` is dropped; no record is split or lost
// from the files kept.
TEST_F(AuditTest, RotatesBySizeKeepingTheNewestFiles) {
  // With 200 bytes per file and two rotated files kept, twenty records need more room than the
  // kept files give, so the earliest records are dropped.
  ASSERT_TRUE(CORE::OpenAuditTrail(path_, 200, 2));
  for (int i = 0; i < 20; ++i) CORE::Audit(CORE::kAuditLogout, {{"n", std::to_string(i)}});
  ASSERT_TRUE(fs::exists(path_.string() + ".1"));
  ASSERT_TRUE(fs::exists(path_.string() + ".2"));
  EXPECT_FALSE(fs::exists(path_.string() + ".3"));
  std::vector<int> numbers;
  // Files are read oldest first, so the numbers must rise by one each step and end at 19, the last
  // event written.
  for (const char* suffix : {".2", ".1", ""}) {
    EXPECT_LE(fs::file_size(path_.string() + suffix), 200u);
    for (const nlohmann::json& record : Records(path_.string() + suffix)) {
      numbers.push_back(std::stoi(record["n"].get<std::string>()));
    }
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 19);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(AuditTest, ReopeningAppendsAndCountsWhatIsThere) {
  ASSERT_TRUE(CORE::OpenAuditTrail(path_, 1 << 20, 1));
  CORE::Audit(CORE::kAuditRestart, {{"user", "a"}});
  // Opening the same path again appends to the file rather than truncating it.
  ASSERT_TRUE(CORE::OpenAuditTrail(path_, 1 << 20, 1));
  CORE::Audit(CORE::kAuditRestart, {{"user", "b"}});
  EXPECT_EQ(Records(path_).size(), 2u);
  // A folder that does not exist makes the open fail.
  EXPECT_FALSE(CORE::OpenAuditTrail(dir_ / "no/such/dir/audit.log", 100, 1));
}

std::vector<std::string> g_sunk;
// Keeps each sink call as "event line" for the concurrency test below.
void Remember(const std::string& event, const std::string& line) {
  g_sunk.push_back(event + " " + line);
}

TEST_F(AuditTest, ConcurrentEventsStayWholeLinesAndReachTheSink) {
  g_sunk.clear();
  CORE::SetAuditSink(Remember);
  ASSERT_TRUE(CORE::OpenAuditTrail(path_, 1 << 20, 1));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) CORE::Audit(CORE::kAuditSessionEnded, {{"reason", "idle"}});
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Four threads of 100 events each give 400 lines, and each line must parse on its own.
  EXPECT_EQ(Records(path_).size(), 400u);
  ASSERT_EQ(g_sunk.size(), 400u);
  EXPECT_TRUE(g_sunk[0].starts_with("session-ended {"));
}

}  // namespace
