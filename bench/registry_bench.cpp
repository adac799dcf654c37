// Reading one existing registry value through the SQLite store, beside a bare prepared SQLite
// primary-key look-up on a table of the same size in the same file: the difference is the cost
// of the store (path canonicalisation, case folding, the lock, filling the RegValue).

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "platform/state_db.h"

namespace {

constexpr int kValues = 10000;
constexpr char kKey[] = "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI";

// A state directory with kValues registry values and a plain table of as many rows.
class Fixture {
 public:
  Fixture() {
    char name[] = "/tmp/registry_bench.XXXXXX";
    dir_ = mkdtemp(name);
    std::string message;
    if (platform::StateDb::Open(dir_, &db_, &message) != 0) std::abort();
    std::vector<platform::RegChange> changes;
    for (int i = 0; i < kValues; ++i) {
      changes.push_back({platform::RegChange::Kind::kSetValue, kKey,
                         platform::RegValue::Sz("value" + std::to_string(i), "some text")});
    }
    if (db_->registry()->Apply(changes) != 0) std::abort();
    Fill();
  }
  ~Fixture() {
    db_.reset();
    std::filesystem::remove_all(dir_);
  }
  platform::StateDb& db() { return *db_; }

 private:
  void Fill() {
    std::string message;
    db_->Exec(
        "CREATE TABLE bench_plain(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID;"
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
        "INSERT INTO bench_plain SELECT 'value' || i, 'some text' FROM n;"
        "COMMIT;",
        &message);
  }

  std::string dir_;
  std::shared_ptr<platform::StateDb> db_;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_RegistryGetValueSqlite(benchmark::State& state) {
  auto registry = Shared().db().registry();
  platform::RegValue value;
  for (auto _ : state) {
    if (registry->GetValue(kKey, "Value5000", &value) != 0) state.SkipWithError("not found");
    benchmark::DoNotOptimize(value.text.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SqlitePrimaryKeyLookupBaseline(benchmark::State& state) {
  sqlite3* db = Shared().db().NewConnection();
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v3(db, "SELECT v FROM bench_plain WHERE k = ?1", -1, SQLITE_PREPARE_PERSISTENT,
                     &stmt, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(stmt, 1, "value5000", 9, SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_ROW) state.SkipWithError("not found");
    benchmark::DoNotOptimize(sqlite3_column_blob(stmt, 0));
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SqlitePrimaryKeyLookupBaseline)->Repetitions(5)->DisplayAggregatesOnly(true);
BENCHMARK(BM_RegistryGetValueSqlite)->Repetitions(5)->DisplayAggregatesOnly(true);

}  // namespace
