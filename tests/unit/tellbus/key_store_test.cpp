// The vault's key names and its store's behaviour under a second writer.
#include "key_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "key_name.h"
#include "key_vault_test_env.h"

namespace CORE::internal {
namespace {

TEST(KeyNameTest, TakesNamesApart) {
  struct Case {
    const char* text;
    const char* name;
    const char* group;
    int32_t version;
  };
  const Case cases[] = {
      {"mykey", "mykey", "", 0},
      {"mykey#3", "mykey", "", 3},
      {"SHARED##mykey", "SHARED##mykey", "SHARED", 0},
      {"SHARED##mykey#12", "SHARED##mykey", "SHARED", 12},
      {"local storage cipher key#1", "local storage cipher key", "", 1},
      {"a##5", "a##5", "a", 0},   // the name after the group is "5"
      {"key#x", "key#x", "", 0},  // not a version: part of the name
      {"#", "#", "", 0},          // names, not versions
      {"#4", "#4", "", 0},
      {"SECURITYMGRSESS#1", "SECURITYMGRSESS", "", 1},
  };
  for (const Case& c : cases) {
    KeyName key;
    std::string error;
    ASSERT_TRUE(ParseKeyName(c.text, &key, &error)) << c.text << ": " << error;
    EXPECT_EQ(key.name, c.name) << c.text;
    EXPECT_EQ(key.group, c.group) << c.text;
    EXPECT_EQ(key.version, c.version) << c.text;
  }
  for (const char* bad : {"", "##name", "group##", "key#0", "key#99999999999"}) {
    KeyName key;
    std::string error;
    EXPECT_FALSE(ParseKeyName(bad, &key, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// While another connection holds the write lock, a write gives up with the retryable code once
// its wait is over, and succeeds once the lock is gone.
TEST(KeyStoreTest, BusyStoreIsRetryable) {
  CORE::testing::TempDir dir;
  std::unique_ptr<KeyStore> store;
  ASSERT_TRUE(KeyStore::Open(dir.path(), {.busy_timeout_ms = 50}, &store).ok());
  auto random_key = [](std::string_view, int32_t, SecretBytes* bytes) {
    bytes->assign(32, 9);
    return VaultOk();
  };
  StoredKey added;
  ASSERT_TRUE(
      store->Add("k", KeyKind::kKey, KeyStore::KindRule::kKeepExisting, 0, random_key, &added)
          .ok());

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("state.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  VaultStatus busy =
      store->Add("k", KeyKind::kKey, KeyStore::KindRule::kKeepExisting, 0, random_key, &added);
  EXPECT_EQ(busy.code, kKeyVaultErrBusy) << busy.text;
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);

  VaultStatus added_later =
      store->Add("k", KeyKind::kKey, KeyStore::KindRule::kKeepExisting, 0, random_key, &added);
  EXPECT_TRUE(added_later.ok()) << added_later.text;
  EXPECT_EQ(added.version, 2);  // the failed attempt left nothing behind
}

}  // namespace
}  // namespace CORE::internal
