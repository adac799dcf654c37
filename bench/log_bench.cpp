// Writing a log record against formatting the same line and writing it to the same file alone.
// The difference is what the record costs beyond the write: the prefix and the escaping that
// keeps client text from starting a line of its own.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>

#include "tellbus/log.h"

namespace {

constexpr const char* kUserName = "alice.example";
constexpr const char* kDomain = "EXAMPLE";
// A flattened reply bag of the kind logged at trace level, one entry a line.
constexpr const char* kBag =
    "ERROR-CODE = \"AGENT_ERR_OK\"\r\nMAXSESSIONS = 2\r\nSESSIONCOUNT = 1\r\n"
    "SESSION.SESSIONID = \"2\"\r\nSESSION.STATE = \"Connected\"\r\n"
    "SESSION.USERSID = \"S-1-5-21-1004336348-1177238915-682003330-1104\"\r\n"
    "SESSION.SESSIONTYPE = \"DESKTOP\"\r\nDOMAIN.NAME = \"EXAMPLE\"\r\n";

class DevNullLog {
 public:
  DevNullLog() {
    CORE::SetLogFile("/dev/null");
    CORE::SetLogLevel(kLogTrace);
  }
  ~DevNullLog() {
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
  }
};

void BM_LogRecord(benchmark::State& state) {
  DevNullLog log;
  for (auto _ : state) {
    __SysMessage(kLogInfo, "pelu_xmlapi", "Authenticating user \"%s\", \"%s\"", kUserName, kDomain);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LogRecord);

void BM_LogRecordOfManyLines(benchmark::State& state) {
  DevNullLog log;
  for (auto _ : state) {
    __SysMessage(kLogTrace, "pelu_xmlapi", "ListSessions response bag:\n%s\n", kBag);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LogRecordOfManyLines);

// Baseline: the same text formatted on the stack and written as the log writes it.
void BM_FormatAndWriteAlone(benchmark::State& state) {
  FILE* file = std::fopen("/dev/null", "ae");
  std::mutex mutex;
  for (auto _ : state) {
    char line[256];
    const int length = std::snprintf(
        line, sizeof line, "2026-12-12T15:16:41.123Z INFO pelu_xmlapi [4242] %s\"%s\", \"%s\"\n",
        "Authenticating user ", kUserName, kDomain);
    std::lock_guard lock(mutex);
    std::fwrite(line, 1, static_cast<size_t>(length), file);
    std::fflush(file);
  }
  std::fclose(file);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FormatAndWriteAlone);

}  // namespace
