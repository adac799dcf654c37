#pragma once

// Reading back what the code under test logged: the plug-in's log (sent to a file of the test's
// own) and the thread runner's external log (through a hook).

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tellbus/log.h"

namespace xmlapi::testing {

// Polls `done` every few milliseconds until it holds or `limit` passes; returns its last value.
template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// While alive, every log line at trace level and above goes to a file of its own.
class LogCapture {
 public:
  LogCapture()
      : path_(std::filesystem::temp_directory_path() /
              ("test_log." + std::to_string(getpid()) + "." + std::to_string(Next()))) {
    CORE::SetLogFile(path_.string());
    CORE::SetLogLevel(kLogTrace);
  }
  ~LogCapture() {
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
    std::filesystem::remove(path_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool Contains(std::string_view text) const { return Text().find(text) != std::string::npos; }
  size_t Count(std::string_view text) const {
    const std::string all = Text();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }
  // True when `first` is logged and `second` is logged after it.
  bool InOrder(std::string_view first, std::string_view second) const {
    const std::string all = Text();
    const size_t at = all.find(first);
    return at != std::string::npos && all.find(second, at + first.size()) != std::string::npos;
  }
  bool WaitFor(std::string_view text) const {
    return Eventually([&] { return Contains(text); });
  }

 private:
  static int Next() {
    static int counter = 0;
    return ++counter;
  }
  std::filesystem::path path_;
};

// While alive, the lines of corelogExternal are kept as "category|level|text".
class ExternalLogCapture {
 public:
  ExternalLogCapture() { CORE::SetLogExternalHook(&Hook); }
  ~ExternalLogCapture() {
    CORE::SetLogExternalHook(nullptr);
    std::lock_guard lock(Mutex());
    Lines().clear();
  }
  ExternalLogCapture(const ExternalLogCapture&) = delete;
  ExternalLogCapture& operator=(const ExternalLogCapture&) = delete;

  static std::vector<std::string> Snapshot() {
    std::lock_guard lock(Mutex());
    return Lines();
  }
  static bool Contains(std::string_view text) {
    for (const std::string& line : Snapshot()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Hook(const char* category, int level, const char* format, va_list args) {
    char text[2048];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(Mutex());
    Lines().push_back(std::string(category) + "|" + std::to_string(level) + "|" + text);
  }
};

}  // namespace xmlapi::testing
