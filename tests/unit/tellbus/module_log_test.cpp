// The log's record of a module's load, found from an address inside the module.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tellbus/log.h"

namespace {

// Uses the same per-process file fixture as the log tests. Each case runs TearDown and then SetUp
// again, so it starts from an empty file at the Info level.
class ModuleLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "module_log_test_" + std::to_string(getpid()) + ".log";
    std::remove(path_.c_str());
    ASSERT_TRUE(CORE::SetLogFile(path_));
  }
  void TearDown() override {
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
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

TEST_F(ModuleLogTest, NamesTheModuleThatHoldsTheAddress) {
  // An address inside the library's own code, so the module found should be the one that holds
  // sysmsgLogLoaded.
  const void* in_library = reinterpret_cast<const void*>(&sysmsgLogLoaded);
  // A heap address, which lies in no loaded module.
  const auto on_heap = std::make_unique<int>(0);
  struct Case {
    const char* name;
    int level;
    const void* address;
    bool unloading;
    const char* text;  // "" when nothing is written
  };
  const Case kCases[] = {
      {"load", kLogInfo, in_library, false, "Module loaded: "},
      {"unload", kLogInfo, in_library, true, "Module unloaded: "},
      {"below the log level", kLogWarn, in_library, false, ""},
      {"an address of no module", kLogInfo, on_heap.get(), false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Reopens a fresh, empty log file before c.level is applied.
    TearDown();
    SetUp();
    CORE::SetLogLevel(c.level);
    sysmsgLogLoaded(c.address, c.unloading);
    std::vector<std::string> lines = Lines();
    // At Warn the Info-level load record is dropped. With the heap address no module is found, so
    // nothing is written.
    if (*c.text == '\0') {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" INFO libtellbus ["), std::string::npos) << lines[0];
    const size_t text = lines[0].find(c.text);
    ASSERT_NE(text, std::string::npos) << lines[0];
    // Whatever follows the text is the module path, which must be absolute and end in
    // libtellbus.so.
    const std::string path = lines[0].substr(text + std::string(c.text).size());
    EXPECT_TRUE(path.starts_with("/")) << path;
    EXPECT_TRUE(path.ends_with("/libtellbus.so")) << path;
  }
}

}  // namespace
