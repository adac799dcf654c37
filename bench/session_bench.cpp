// Finding a client session by its cookie with every row of the table in use, against the same
// scan over a plain vector of cookies without lock or row states. The difference is what the
// table lock, the row checks and (for signed-in rows) the expiry check cost.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "xmlapi/sessions/session_table.h"

namespace {

using CORE::corestring;
using xmlapi::kSessionCount;

// Fills the table and returns the cookies by row.
std::vector<corestring> FillTable(bool sign_in) {
  platform::SetRegistry(platform::NewMemoryRegistry());
  xmlapi::SessionTableResetForTest();
  std::vector<corestring> cookies(kSessionCount);
  for (int id = 0; id < kSessionCount; ++id) {
    int allocated = xmlapi::SessionAllocate(&cookies[id]);
    if (allocated != id) std::abort();
    if (sign_in) xmlapi::SessionSetAuthenticated(id, "windows-password");
  }
  return cookies;
}

// Which rows are looked up: always the last (a full scan) or spread evenly.
std::vector<int> Targets(bool last_only) {
  std::vector<int> targets(4096);
  std::mt19937 random(7);
  for (int& target : targets) {
    target = last_only ? kSessionCount - 1 : static_cast<int>(random() % kSessionCount);
  }
  return targets;
}

void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// state.range(0): 1 signs every row in; state.range(1): 1 looks up the last row only.
void BM_SessionGetId(benchmark::State& state) {
  std::vector<corestring> cookies = FillTable(state.range(0) != 0);
  std::vector<int> targets = Targets(state.range(1) != 0);
  size_t next = 0;
  for (auto _ : state) {
    int target = targets[next++ % targets.size()];
    int found = xmlapi::SessionGetID(cookies[target]);
    if (found != target) state.SkipWithError("wrong row");
    benchmark::DoNotOptimize(found);
  }
  SetCounters(state);
  xmlapi::SessionTableResetForTest();
}
BENCHMARK(BM_SessionGetId)
    ->ArgNames({"signed_in", "last_row"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({1, 0});

// An unknown cookie: every row is compared and nothing matches.
void BM_SessionGetIdUnknownCookie(benchmark::State& state) {
  FillTable(false);
  corestring unknown = "0123456789ABCDEF0123456789ABCDEF";
  for (auto _ : state) benchmark::DoNotOptimize(xmlapi::SessionGetID(unknown));
  SetCounters(state);
  xmlapi::SessionTableResetForTest();
}
BENCHMARK(BM_SessionGetIdUnknownCookie);

// Baseline: the same cookies in a plain vector, scanned with the same exact comparison, no lock.
void BM_BaselineVectorScan(benchmark::State& state) {
  std::vector<corestring> table_cookies = FillTable(false);
  std::vector<std::string> cookies(table_cookies.begin(), table_cookies.end());
  xmlapi::SessionTableResetForTest();
  std::vector<int> targets = Targets(state.range(0) != 0);
  size_t next = 0;
  for (auto _ : state) {
    const std::string& wanted = cookies[targets[next++ % targets.size()]];
    int found = -1;
    for (int id = 0; id < kSessionCount; ++id) {
      if (cookies[id] == wanted) {
        found = id;
        break;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  SetCounters(state);
}
BENCHMARK(BM_BaselineVectorScan)->ArgName("last_row")->Arg(1)->Arg(0);

}  // namespace
