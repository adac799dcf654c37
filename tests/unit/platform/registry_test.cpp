/*
 * Tests the registry stores and the SQLite state file behind one of them. A parameterised fixture
 * runs each behaviour on both the memory store and the SQLite store, each in a fresh temporary
 * directory: value types, case-insensitive names, name-ordered enumeration, subtree deletion,
 * error codes, all-or-nothing batches and concurrent threads, with a .reg export as a snapshot of
 * the whole tree. Separate tests cover key path canonicalisation, value text, the process-wide
 * registry, and the state file itself: table names and journal mode, refusal of files that are not
 * databases, writers in several processes, and durability after a kill.
 */
#include "platform/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "platform/error.h"
#include "platform/reg_file.h"
#include "platform/state_db.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Owns a fresh directory under /tmp and removes it with all its content on destruction.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/registry_test.XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Opens the state database in dir and returns its registry store; the local StateDb pointer is
// dropped on return, and callers go on using the store alone.
std::shared_ptr<RegistryStore> OpenSqlite(const std::string& dir) {
  std::shared_ptr<StateDb> db;
  std::string message;
  if (StateDb::Open(dir, &db, &message) != kErrorSuccess) {
    // ADD_FAILURE records the failure without ending the test; callers check the returned pointer
    // for null.
    ADD_FAILURE() << message;
    return nullptr;
  }
  return db->registry();
}

struct StoreKind {
  const char* name;
  std::function<std::shared_ptr<RegistryStore>(const std::string& dir)> make;
};

// The two store kinds every RegistryStoreTest runs on; the name becomes the suffix of each test's
// name.
const StoreKind kStores[] = {
    {"Memory", [](const std::string&) { return NewMemoryRegistry(); }},
    {"Sqlite", OpenSqlite},
};

// Both stores must behave alike: every test below runs on each.
class RegistryStoreTest : public ::testing::TestWithParam<StoreKind> {
 protected:
  // Each test object has its own TempDir, so every SQLite case starts from an empty file.
  void SetUp() override {
    store_ = GetParam().make(dir_.path());
    ASSERT_TRUE(store_);
  }
  RegistryStore& store() { return *store_; }

  // Uses EXPECT rather than ASSERT because a helper that returns a value cannot use ASSERT.
  std::vector<std::string> Subkeys(std::string_view key) {
    std::vector<std::string> names;
    EXPECT_EQ(kErrorSuccess, store().ListSubkeys(key, &names)) << key;
    return names;
  }
  std::vector<std::string> ValueNames(std::string_view key) {
    std::vector<RegValue> values;
    EXPECT_EQ(kErrorSuccess, store().ListValues(key, &values)) << key;
    std::vector<std::string> names;
    for (const RegValue& v : values) names.push_back(v.name);
    return names;
  }
  std::string Snapshot() {
    std::string text;
    EXPECT_EQ(kErrorSuccess, ExportRegFile(store(), "", &text));
    return text;
  }

  TempDir dir_;
  std::shared_ptr<RegistryStore> store_;
};

INSTANTIATE_TEST_SUITE_P(Stores, RegistryStoreTest, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets only the type and number, skipping the typed constructors, so a DWORD can be handed more
// than 32 bits.
RegValue Raw(RegType type, uint64_t number) {
  RegValue v;
  v.type = type;
  v.number = number;
  return v;
}

TEST_P(RegistryStoreTest, EveryValueTypeReadsBackAsWritten) {
  std::vector<uint8_t> all_bytes(256);
  for (int i = 0; i < 256; ++i) all_bytes[i] = static_cast<uint8_t>(i);
  const struct {
    RegValue written;
    RegValue expected;
  } kCases[] = {
      {RegValue::Sz("", "default"), RegValue::Sz("", "default")},
      {RegValue::Sz("empty", ""), RegValue::Sz("empty", "")},
      {RegValue::Sz("utf8",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e \xf0\x9d\x84\x9e"),
       RegValue::Sz("utf8",
                    "Gr\xc3\xbc\xc3\x9f"
                    "e \xf0\x9d\x84\x9e")},
      {RegValue::Sz("nul", std::string("a\0b", 3)), RegValue::Sz("nul", std::string("a\0b", 3))},
      {RegValue::ExpandSz("path", "%SystemRoot%\\x"),
       RegValue::ExpandSz("path", "%SystemRoot%\\x")},
      {RegValue::Dword("dmax", 0xffffffff), RegValue::Dword("dmax", 0xffffffff)},
      {Raw(RegType::kDword, 0x100000005), RegValue::Dword("", 5)},  // only the low 32 bits
      {RegValue::Qword("qmax", ~0ull), RegValue::Qword("qmax", ~0ull)},
      {RegValue::MultiSz("none", {}), RegValue::MultiSz("none", {})},
      {RegValue::MultiSz("one empty", {""}), RegValue::MultiSz("one empty", {""})},
      {RegValue::MultiSz("gaps", {"a", "", "b"}), RegValue::MultiSz("gaps", {"a", "", "b"})},
      {RegValue::Binary("empty bin", {}), RegValue::Binary("empty bin", {})},
      {RegValue::Binary("all", all_bytes), RegValue::Binary("all", all_bytes)},
  };
  for (const auto& c : kCases) {
    // The stored name comes from SetValue's second argument, taken from expected because written
    // may carry an empty name.
    std::string name = c.expected.name;
    ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\Types", name, c.written)) << name;
    RegValue read;
    ASSERT_EQ(kErrorSuccess, store().GetValue("HKLM\\Types", name, &read)) << name;
    EXPECT_EQ(c.expected, read) << name;
  }
}

TEST_P(RegistryStoreTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  // CreateKey fixes the spelling "Velmora"-style as first written; the later writes through other
  // spellings reuse that key instead of adding one.
  ASSERT_EQ(kErrorSuccess, store().CreateKey("HKLM\\Software\\Velmora"));
  ASSERT_EQ(kErrorSuccess,
            store().SetValue("hklm\\SOFTWARE\\velmora\\Agent", "Mode", RegValue::Sz("", "first")));
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKEY_LOCAL_MACHINE\\software\\VELMORA\\AGENT", "MODE",
                                            RegValue::Sz("", "second")));
  EXPECT_THAT(Subkeys("HKLM"), ElementsAre("Software"));
  EXPECT_THAT(Subkeys("HKLM\\Software\\Velmora"), ElementsAre("Agent"));
  const struct {
    const char* key;
    const char* name;
    bool found;
  } kLookups[] = {
      {"HKLM\\Software\\Velmora\\Agent", "Mode", true},
      {"hkey_local_machine\\SOFTWARE\\velmora\\agent\\", "mode", true},
      {"hKlM\\sOfTwArE\\VeLmOrA\\aGeNt", "MoDe", true},
      {"HKCU\\Software\\Velmora\\Agent", "Mode", false},   // another root
      {"HKLM\\Software\\Velmora", "Mode", false},          // the parent
      {"HKLM\\Software\\Velmora\\Agent", "Mode ", false},  // no trimming of names
  };
  // Every successful lookup must return the first spelling, "Mode", with the second write's data.
  for (const auto& c : kLookups) {
    RegValue read;
    uint32_t rc = store().GetValue(c.key, c.name, &read);
    EXPECT_EQ(c.found ? kErrorSuccess : kErrorFileNotFound, rc) << c.key << " " << c.name;
    if (c.found) {
      EXPECT_EQ(RegValue::Sz("Mode", "second"), read) << c.key;
    }
  }
  // Only ASCII letters fold: U+00C4 and U+00E4 are two names.
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\U", "\xc3\x84", RegValue::Dword("", 1)));
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\U", "\xc3\xa4", RegValue::Dword("", 2)));
  EXPECT_EQ(2u, ValueNames("HKLM\\U").size());
}

TEST_P(RegistryStoreTest, EnumerationIsByNameWithoutCaseWhateverTheWriteOrder) {
  const std::vector<std::string> kWriteOrder = {"b", "Z9", "A", "_x", "C", "a2", "B1"};
  // The order folds case toward lower case: '_' sorts after 'Z' but before 'a', and "_x" comes
  // first, so names compare as if lower-cased; "A" precedes "a2" as the shorter name.
  const std::vector<std::string> kExpected = {"_x", "A", "a2", "b", "B1", "C", "Z9"};
  for (const std::string& name : kWriteOrder) {
    ASSERT_EQ(kErrorSuccess, store().CreateKey("HKLM\\Order\\" + name));
    ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\Order", name, RegValue::Sz("", name)));
  }
  EXPECT_THAT(Subkeys("HKLM\\Order"), ElementsAreArray(kExpected));
  EXPECT_THAT(ValueNames("HKLM\\Order"), ElementsAreArray(kExpected));
}

TEST_P(RegistryStoreTest, DeleteKeyTakesTheSubtreeAndSparesSiblingsSharingItsPrefix) {
  for (const char* key :
       {"HKLM\\A\\B\\C\\D", "HKLM\\A\\BC", "HKLM\\A\\B!x", "HKLM\\A\\B]", "HKLM\\A\\B_"}) {
    ASSERT_EQ(kErrorSuccess, store().SetValue(key, "v", RegValue::Dword("", 1))) << key;
  }
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\A\\B", "v", RegValue::Dword("", 1)));

  ASSERT_EQ(kErrorSuccess, store().DeleteKey("hklm\\a\\b"));

  for (const char* gone : {"HKLM\\A\\B", "HKLM\\A\\B\\C", "HKLM\\A\\B\\C\\D"}) {
    EXPECT_FALSE(store().KeyExists(gone)) << gone;
  }
  // The same lower-case order as above: '!' < ']' < '_' < 'c'.
  EXPECT_THAT(Subkeys("HKLM\\A"), ElementsAre("B!x", "B]", "B_", "BC"));
  for (const char* kept : {"HKLM\\A\\BC", "HKLM\\A\\B!x", "HKLM\\A\\B]", "HKLM\\A\\B_"}) {
    EXPECT_THAT(ValueNames(kept), ElementsAre("v")) << kept;
  }
  // A key made again under the same name starts empty.
  ASSERT_EQ(kErrorSuccess, store().CreateKey("HKLM\\A\\B"));
  EXPECT_TRUE(Subkeys("HKLM\\A\\B").empty());
  EXPECT_TRUE(ValueNames("HKLM\\A\\B").empty());
}

TEST_P(RegistryStoreTest, DeleteValueRemovesOnlyThatValue) {
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\K", "Keep", RegValue::Dword("", 1)));
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\K", "Drop", RegValue::Dword("", 2)));
  // Deletion folds case like lookup; the second delete finds nothing left.
  EXPECT_EQ(kErrorSuccess, store().DeleteValue("HKLM\\K", "DROP"));
  EXPECT_THAT(ValueNames("HKLM\\K"), ElementsAre("Keep"));
  EXPECT_EQ(kErrorFileNotFound, store().DeleteValue("HKLM\\K", "Drop"));
}

TEST_P(RegistryStoreTest, ErrorsForMissingKeysBadPathsAndRoots) {
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\There", "v", RegValue::Dword("", 1)));
  RegValue value;
  std::vector<std::string> names;
  std::vector<RegValue> values;
  RegValue bad_type;
  bad_type.type = static_cast<RegType>(5);
  const struct {
    const char* what;
    std::function<uint32_t()> call;
    uint32_t expected;
  } kCases[] = {
      {"get, no key", [&] { return store().GetValue("HKLM\\Absent", "v", &value); }, 2},
      {"get, no value", [&] { return store().GetValue("HKLM\\There", "w", &value); }, 2},
      {"delete value, no key", [&] { return store().DeleteValue("HKLM\\Absent", "v"); }, 2},
      {"delete key, no key", [&] { return store().DeleteKey("HKLM\\There\\Absent"); }, 2},
      {"subkeys, no key", [&] { return store().ListSubkeys("HKLM\\Absent", &names); }, 2},
      {"values, no key", [&] { return store().ListValues("HKLM\\Absent", &values); }, 2},
      {"unknown root", [&] { return store().CreateKey("HKXX\\a"); }, 87},
      {"empty component", [&] { return store().CreateKey("HKLM\\a\\\\b"); }, 87},
      {"empty path", [&] { return store().GetValue("", "v", &value); }, 87},
      {"leading backslash", [&] { return store().CreateKey("\\HKLM\\a"); }, 87},
      {"unknown type", [&] { return store().SetValue("HKLM\\There", "t", bad_type); }, 87},
      {"delete a root", [&] { return store().DeleteKey("HKLM"); }, 5},
      {"root always there", [&] { return store().ListSubkeys("HKU", &names); }, 0},
  };
  // Each call's result is compared with its expected code in turn, so one wrong code does not hide
  // the others.
  for (const auto& c : kCases) EXPECT_EQ(c.expected, c.call()) << c.what;
  // Root keys exist without ever being created.
  EXPECT_TRUE(store().KeyExists("HKCR"));
  EXPECT_FALSE(store().KeyExists("HKLM\\Absent"));
}

TEST_P(RegistryStoreTest, ApplyMakesAllChangesOrNone) {
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\Old\\Sub", "v", RegValue::Dword("", 1)));
  ASSERT_EQ(kErrorSuccess, store().SetValue("HKLM\\Keep", "gone", RegValue::Dword("", 1)));
  // All four change kinds in one batch; deleting a key or value that is not there is no error
  // inside a batch.
  std::vector<RegChange> batch = {
      {RegChange::Kind::kCreateKey, "HKLM\\New\\Empty", {}},
      {RegChange::Kind::kSetValue, "HKLM\\New", RegValue::Sz("v", "x")},
      {RegChange::Kind::kDeleteKey, "HKLM\\Old", {}},
      {RegChange::Kind::kDeleteValue, "HKLM\\Keep", RegValue::Sz("GONE", "")},
      {RegChange::Kind::kDeleteKey, "HKLM\\Never\\There", {}},  // no error inside a batch
      {RegChange::Kind::kDeleteValue, "HKLM\\Never", RegValue::Sz("v", "")},
  };
  std::string before = Snapshot();
  // Each bad change goes last, after every good one, so only an all-or-nothing Apply leaves the
  // snapshot unchanged.
  for (RegChange bad : {RegChange{RegChange::Kind::kSetValue, "HKXX\\a", RegValue::Sz("v", "")},
                        RegChange{RegChange::Kind::kDeleteKey, "HKLM", {}}}) {
    std::vector<RegChange> failing = batch;
    failing.push_back(bad);
    EXPECT_NE(kErrorSuccess, store().Apply(failing));
    EXPECT_EQ(before, Snapshot());
  }
  ASSERT_EQ(kErrorSuccess, store().Apply(batch));
  EXPECT_TRUE(store().KeyExists("HKLM\\New\\Empty"));
  EXPECT_FALSE(store().KeyExists("HKLM\\Old"));
  // The value was written as "gone" and deleted as "GONE", so batch deletes fold case too.
  EXPECT_TRUE(ValueNames("HKLM\\Keep").empty());
  EXPECT_THAT(ValueNames("HKLM\\New"), ElementsAre("v"));
}

TEST_P(RegistryStoreTest, ManyThreadsWriteAndReadAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
        RegValue read;
        if (store().SetValue("HKLM\\Threads", name, RegValue::Dword("", i)) != 0 ||
            store().GetValue("HKLM\\threads", name, &read) != 0 || read.number != uint64_t(i)) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
  // 4 threads times 25 writes gives 100 distinct names, all of which must exist.
  EXPECT_EQ(size_t{kThreads * kWrites}, ValueNames("HKLM\\Threads").size());
}

TEST(CanonicalKeyPathTest, AcceptsEveryRootSpelling) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } kCases[] = {
      {"HKLM\\a\\b", "HKEY_LOCAL_MACHINE\\a\\b"},
      {"hkey_local_machine\\A", "HKEY_LOCAL_MACHINE\\A"},
      {"HKCU\\x", "HKEY_CURRENT_USER\\x"},
      {"HKU\\S-1-5-18", "HKEY_USERS\\S-1-5-18"},
      {"HKCR\\.txt", "HKEY_CLASSES_ROOT\\.txt"},
      {"HKLM", "HKEY_LOCAL_MACHINE"},
      {"HKLM\\a\\\\\\", "HKEY_LOCAL_MACHINE\\a"},
      {"HKLM\\a b\\c", "HKEY_LOCAL_MACHINE\\a b\\c"},
      {"HKXX\\a", nullptr},
      {"", nullptr},
      {"\\HKLM", nullptr},
      {"HKLM\\a\\\\b", nullptr},
      {"HKLMx\\a", nullptr},
  };
  // Trailing backslashes are dropped, but an empty component inside the path, a leading backslash
  // or an unknown root is refused.
  for (const auto& c : kCases) {
    std::string out;
    EXPECT_EQ(c.out != nullptr, CanonicalKeyPath(c.in, &out)) << c.in;
    if (c.out) {
      EXPECT_EQ(c.out, out) << c.in;
    }
  }
}

TEST(RegValueTest, AsTextShowsEveryType) {
  const struct {
    RegValue value;
    const char* text;
  } kCases[] = {
      {RegValue::Sz("", "plain"), "plain"},
      {RegValue::ExpandSz("", "%TEMP%"), "%TEMP%"},
      {RegValue::Dword("", 4294967295u), "4294967295"},
      {RegValue::Qword("", 18446744073709551615ull), "18446744073709551615"},
      {RegValue::MultiSz("", {"a", "b", ""}), "a\nb\n"},
      {RegValue::Binary("", {0x00, 0xAB, 0x7f}), "00ab7f"},
  };
  // Multi-strings join with a newline between entries, so a, b and an empty last entry give
  // "a\nb\n"; binary shows two lower-case hex digits per byte.
  for (const auto& c : kCases) EXPECT_EQ(c.text, c.value.AsText());
}

TEST(ProcessRegistryTest, StartsEmptyAndSwitchesToTheStoreSetAtStartUp) {
  RegistryStore& before = Registry();
  std::vector<std::string> names;
  EXPECT_EQ(kErrorSuccess, before.ListSubkeys("HKLM", &names));
  auto store = NewMemoryRegistry();
  ASSERT_EQ(kErrorSuccess, store->SetValue("HKLM\\P", "v", RegValue::Dword("", 7)));
  SetRegistry(store);
  RegValue read;
  EXPECT_EQ(kErrorSuccess, Registry().GetValue("HKLM\\P", "v", &read));
  // The reference taken before SetRegistry must still work afterwards, so replacing the process
  // store must not destroy a store earlier callers hold.
  EXPECT_EQ(kErrorSuccess, before.ListSubkeys("HKLM", &names));  // still usable
}

// ---- the SQLite file itself ----

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StateDbTest, CreatesTheDirectoryKeepsDataAndPrefixesItsTables) {
  TempDir dir;
  // A nested path that does not exist yet; Open has to create both levels.
  std::string state = dir.path() + "/a/b";
  ASSERT_EQ(kErrorSuccess, OpenSqlite(state)->SetValue("HKLM\\P", "v", RegValue::Qword("", 9)));
  RegValue read;
  // A second, separate open sees the first one's write, so the data reached the file.
  ASSERT_EQ(kErrorSuccess, OpenSqlite(state)->GetValue("HKLM\\P", "v", &read));
  EXPECT_EQ(RegValue::Qword("v", 9), read);

  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open((state + "/state.db").c_str(), &db));
  sqlite3_stmt* q = nullptr;
  // Every schema object, indexes included, must carry the reg_ prefix.
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema", -1, &q, nullptr);
  while (sqlite3_step(q) == SQLITE_ROW) {
    EXPECT_THAT(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                ::testing::StartsWith("reg_"));
  }
  sqlite3_finalize(q);
  // WAL mode is stored in the file itself, so a new plain connection reports it.
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &q, nullptr);
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(q));
  EXPECT_STREQ("wal", reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
  sqlite3_finalize(q);
  sqlite3_close(db);
}

TEST(StateDbTest, RefusesAFileThatIsNotADatabaseAndLeavesItAsItWas) {
  std::string random(4096, '\0');
  // Fixed filler bytes; the last case puts the SQLite header in front of them, so checking the
  // header alone is not enough.
  for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>(i * 131 + 7);
  const struct {
    const char* what;
    std::string content;
  } kCases[] = {
      {"text", "name=value\n"},
      {"binary", random},
      {"short", "SQLi"},
      {"header then garbage", std::string("SQLite format 3\0", 16) + random},
  };
  for (const auto& c : kCases) {
    TempDir dir;
    std::string path = dir.path() + "/state.db";
    std::ofstream(path, std::ios::binary) << c.content;
    std::shared_ptr<StateDb> db;
    std::string message;
    EXPECT_EQ(kErrorBadDatabase, StateDb::Open(dir.path(), &db, &message)) << c.what;
    EXPECT_THAT(message, HasSubstr(path)) << c.what;
    // The content stays byte for byte and no -wal file appears, so Open must not write to the file
    // or switch its journal mode before it has validated it.
    EXPECT_EQ(c.content, ReadFile(path)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(path + "-wal")) << c.what;
  }
}

// Writes `count` values named prefix0.. under HKLM\Shared; the child's exit code says whether
// every write succeeded.
void WriteValues(const std::string& dir, const std::string& prefix, int count) {
  // Runs in a forked child with its own connection and exits with 1 at the first failed write; the
  // caller exits with 0 otherwise.
  auto store = OpenSqlite(dir);
  for (int i = 0; i < count; ++i) {
    if (!store || store->SetValue("HKLM\\Shared", prefix + std::to_string(i),
                                  RegValue::Dword("", i)) != kErrorSuccess) {
      _exit(1);
    }
  }
}

TEST(StateDbTest, TwoProcessesWriteTheSameFileAtOnce) {
  TempDir dir;
  constexpr int kCount = 40;
  std::vector<pid_t> children;
  for (const char* prefix : {"first", "second"}) {
    // Both children are forked before the parent opens its store, so none inherits an open
    // connection.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      WriteValues(dir.path(), prefix, kCount);
      _exit(0);
    }
    children.push_back(pid);
  }
  // The parent writes while both children are still writing.
  auto store = OpenSqlite(dir.path());
  ASSERT_TRUE(store);
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(kErrorSuccess, store->SetValue("HKLM\\Shared", "parent" + std::to_string(i),
                                             RegValue::Dword("", i)));
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<RegValue> values;
  ASSERT_EQ(kErrorSuccess, store->ListValues("HKLM\\Shared", &values));
  // Three writers times 40 names gives 120 distinct values.
  EXPECT_EQ(size_t{3 * kCount}, values.size());
}

TEST(StateDbTest, AWriteThatReturnedSurvivesKill9) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto store = OpenSqlite(dir.path());
    // The child writes until it is killed, sending each index over the pipe only after SetValue
    // has returned.
    for (int32_t i = 0; store; ++i) {
      if (store->SetValue("HKLM\\Durable", std::to_string(i), RegValue::Dword("", i)) != 0) break;
      if (write(fds[1], &i, sizeof i) != sizeof i) break;
    }
    _exit(1);
  }
  close(fds[1]);
  int32_t last = -1;
  // Waits until the child has reported at least index 20, or until the pipe yields nothing more.
  while (last < 20 && read(fds[0], &last, sizeof last) == sizeof last) {
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  // After the kill the reports still in the pipe are drained, so last ends as the highest index
  // whose write returned; the read ends because no writer is left.
  for (int32_t reported; read(fds[0], &reported, sizeof reported) == sizeof reported;) {
    last = reported;
  }
  close(fds[0]);
  // A smaller value means the child stopped before writing enough values.
  ASSERT_GE(last, 20);

  auto store = OpenSqlite(dir.path());
  ASSERT_TRUE(store);
  // Every reported index must be readable from a fresh connection.
  for (int32_t i = 0; i <= last; ++i) {
    RegValue read;
    ASSERT_EQ(kErrorSuccess, store->GetValue("HKLM\\Durable", std::to_string(i), &read)) << i;
    EXPECT_EQ(uint64_t(i), read.number);
  }
}

}  // namespace
}  // namespace platform
