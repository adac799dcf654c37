// Loading pelu_xmlapi.so as the host does: the load is announced in the framework's log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/unit/common/log_capture.h"

namespace xmlapi::testing {
namespace {

constexpr char kModulePath[] = XMLAPI_BIN_DIR "/pelu_xmlapi.so";

TEST(ModuleLoadTest, LoadingTheModuleAnnouncesItOnceUnderItsName) {
  LogCapture log;
  // Never closed, as the host never closes a plug-in module.
  void* module = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  EXPECT_NE(dlsym(module, "PluginInit"), nullptr);

  std::istringstream lines(log.Text());
  std::string line;
  int announcements = 0;
  while (std::getline(lines, line)) {
    if (line.find("Module loaded: ") == std::string::npos) continue;
    ++announcements;
    EXPECT_NE(line.find(" INFO pelu_xmlapi ["), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(std::string("] Module loaded: ") + kModulePath)) << line;
  }
  EXPECT_EQ(announcements, 1) << log.Text();

  // Loading it again finds the module already there: no second announcement.
  void* again = dlopen(kModulePath, RTLD_NOW | RTLD_LOCAL);
  ASSERT_EQ(again, module);
  EXPECT_EQ(log.Count("Module loaded: "), 1u);
}

}  // namespace
}  // namespace xmlapi::testing
