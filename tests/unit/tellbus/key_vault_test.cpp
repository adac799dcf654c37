// The key vault through KeyVaultCall, installed on a state directory of the test's own.
#include "tellbus/key_vault.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "key_vault_test_env.h"
#include "tests/unit/common/log_capture.h"

namespace CORE::testing {
namespace {

using ::testing::HasSubstr;

// Each test installs the vault on its own temporary folder and removes it afterwards. dir_ stays
// across a Reinstall, so keys and data written before it are read back after.
class KeyVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(InstallKeyVault(dir_.path()));
  }
  void TearDown() override { RemoveKeyVault(); }

  // A new version of `name`; its number.
  int Add(const char* name) {
    // Fails the calling test when the add is refused, but still returns whatever version the
    // answer holds.
    VaultAnswer answer = CallVault("add", Request({{"name", name}}));
    EXPECT_EQ(answer.resp_type, kRespHandled) << answer.reply.getErrorText();
    return answer.gen();
  }

  // The vault must be removed before it can be installed again, because only one vault can be
  // installed at a time.
  void Reinstall() {
    RemoveKeyVault();
    ASSERT_TRUE(InstallKeyVault(dir_.path()));
  }

  // Holds state.db and keyvault.key for this test's vault.
  TempDir dir_;
};

TEST_F(KeyVaultTest, VersionsCountFromOneAndNamesIgnoreCase) {
  // Names match without regard to case, so "MyKey" adds version 2 of the same key.
  EXPECT_EQ(Add("mykey"), 1);
  EXPECT_EQ(Add("MyKey"), 2);
  // "latest" gives the highest version held, while "exist" needs a name with a version and checks
  // that version.
  EXPECT_EQ(CallVault("latest", Request({{"name", "MYKEY"}})).gen(), 2);
  EXPECT_EQ(CallVault("exist", Request({{"name", "mykey#1"}})).gen(), 1);

  // An explicit version may skip ahead. After version 7 is added, the latest is 7 and the skipped
  // versions 3 to 6 do not exist.
  VaultAnswer exact = CallVault("add", Request({{"name", "mykey"}, {"version", "7"}}));
  EXPECT_EQ(exact.gen(), 7);
  EXPECT_EQ(exact.reply.get("name"), "mykey");  // spelt as first added
  EXPECT_EQ(CallVault("latest", Request({{"name", "mykey"}})).gen(), 7);
  EXPECT_EQ(CallVault("exist", Request({{"name", "mykey#5"}})).error(), kKeyVaultErrNoKey);
  // A name that gives a version already held is refused with kKeyVaultErrExists.
  VaultAnswer again = CallVault("add", Request({{"name", "mykey#2"}}));
  EXPECT_EQ(again.resp_type, kRespError);
  EXPECT_EQ(again.error(), kKeyVaultErrExists);

  // A group makes another key; only the group "SHARED" is shared.
  EXPECT_EQ(Add("SHARED##mykey"), 1);
  // Group names also match without regard to case.
  EXPECT_TRUE(CallVault("isShared", Request({{"name", "shared##MYKEY"}})).reply.getBool("shared"));
  EXPECT_FALSE(CallVault("isShared", Request({{"name", "mykey"}})).reply.getBool("shared"));
  EXPECT_EQ(CallVault("latest", Request({{"name", "SHARED##mykey"}})).gen(), 1);
}

TEST_F(KeyVaultTest, KeysOutliveTheVault) {
  // Data sealed before the reinstall opens after it, because the key comes back from the same
  // folder.
  Add("kept");
  VaultAnswer sealed = CallVault("encipher", Request({{"name", "kept"}}), ToBytes("text"));
  ASSERT_EQ(sealed.resp_type, kRespHandled);
  Reinstall();
  EXPECT_EQ(CallVault("latest", Request({{"name", "kept"}})).gen(), 1);
  EXPECT_EQ(ToText(CallVault("decipher", Request({{"name", "kept"}}), sealed.output).output),
            "text");
}

TEST_F(KeyVaultTest, RefusesBadRequestsWithTheirCodes) {
  Add("plain");
  CallVault("addMaster", Request({{"name", "master"}}));
  // short_iv carries an 8-byte KP_IV. The variants below each change one field of derived_ok,
  // which is otherwise a SHA1 request with an 8-byte salt and 10 iterations.
  PropertyBag short_iv = Request({{"name", "plain"}, {"hashAlgorithm", "SHA256"}});
  short_iv.setBinary("salt", Bytes(8, 1));
  short_iv.setInt("iterations", 10);
  PropertyBag transform;
  transform.setBinary("KP_IV", Bytes(8, 2));
  short_iv.setBag("transform", transform);
  PropertyBag derived_ok = Request({{"name", "plain"}, {"hashAlgorithm", "SHA1"}});
  derived_ok.setBinary("salt", Bytes(8, 1));
  derived_ok.setInt("iterations", 10);
  PropertyBag no_salt = derived_ok;
  no_salt.remove("salt");
  PropertyBag md5 = derived_ok;
  md5.set("hashAlgorithm", "MD5");
  PropertyBag no_iterations = derived_ok;
  no_iterations.setInt("iterations", 0);
  PropertyBag unknown_key = derived_ok;
  unknown_key.set("name", "missing");

  struct Case {
    const char* what;
    const char* operation;
    PropertyBag request;
    Bytes input;
    int32_t code;
  };
  // Each case must fail with its own code. For example, 20 bytes is not a whole number of 16-byte
  // blocks; an item name of 257 characters and data of 64 KiB plus one byte are both over their
  // limits; and a plain key can neither be given master versions nor serve as a master.
  const Case cases[] = {
      {"unknown operation", "rotate", Request({{"name", "plain"}}), {}, kKeyVaultErrBadRequest},
      {"no name", "latest", PropertyBag(), {}, kKeyVaultErrBadRequest},
      {"unknown name", "latest", Request({{"name", "nothing"}}), {}, kKeyVaultErrNoKey},
      {"latest of a version", "latest", Request({{"name", "plain#1"}}), {}, kKeyVaultErrBadRequest},
      {"exist without version", "exist", Request({{"name", "plain"}}), {}, kKeyVaultErrBadRequest},
      {"version 0", "exist", Request({{"name", "plain#0"}}), {}, kKeyVaultErrBadRequest},
      {"empty group", "latest", Request({{"name", "##plain"}}), {}, kKeyVaultErrBadRequest},
      {"isShared of nothing", "isShared", Request({{"name", "none"}}), {}, kKeyVaultErrNoKey},
      {"no salt", "decipherWithDerivedKey", no_salt, Bytes(16), kKeyVaultErrBadRequest},
      {"unknown hash", "decipherWithDerivedKey", md5, Bytes(16), kKeyVaultErrBadRequest},
      {"no iterations", "decipherWithDerivedKey", no_iterations, Bytes(16), kKeyVaultErrBadRequest},
      {"short KP_IV", "decipherWithDerivedKey", short_iv, Bytes(16), kKeyVaultErrBadRequest},
      {"partial block", "decipherWithDerivedKey", derived_ok, Bytes(20), kKeyVaultErrBadRequest},
      {"no data", "decipherWithDerivedKey", derived_ok, {}, kKeyVaultErrBadRequest},
      {"unknown key", "decipherWithDerivedKey", unknown_key, Bytes(16), kKeyVaultErrNoKey},
      {"short sealed data", "decipher", Request({{"name", "plain"}}), Bytes(27),
       kKeyVaultErrBadRequest},
      {"forged sealed data", "decipher", Request({{"name", "plain"}}), Bytes(40, 7),
       kKeyVaultErrCipher},
      {"master of a plain key",
       "addMaster",
       Request({{"name", "plain"}}),
       {},
       kKeyVaultErrBadRequest},
      {"plain key as master",
       "deriveKey",
       Request({{"name", "d"}, {"master", "plain"}, {"context", "master"}}),
       {},
       kKeyVaultErrBadRequest},
      {"unknown master",
       "deriveKey",
       Request({{"name", "d"}, {"master", "none"}, {"context", "none"}}),
       {},
       kKeyVaultErrNoKey},
      {"derive from nothing",
       "deriveFromKey",
       Request({{"name", "d"}, {"key", "none"}}),
       {},
       kKeyVaultErrNoKey},
      {"version 0 asked",
       "add",
       Request({{"name", "plain"}, {"version", "0"}}),
       {},
       kKeyVaultErrBadRequest},
      {"data without item", "putData", Request({{"key", "plain"}}), Bytes(4),
       kKeyVaultErrBadRequest},
      {"data of an empty item", "putData", Request({{"name", ""}, {"key", "plain"}}), Bytes(4),
       kKeyVaultErrBadRequest},
      {"data of a long item", "putData",
       Request({{"name", std::string(257, 'i').c_str()}, {"key", "plain"}}), Bytes(4),
       kKeyVaultErrBadRequest},
      {"data without key", "putData", Request({{"name", "item"}}), Bytes(4),
       kKeyVaultErrBadRequest},
      {"data with an unknown key", "putData", Request({{"name", "item"}, {"key", "none"}}),
       Bytes(4), kKeyVaultErrNoKey},
      {"data too long", "putData", Request({{"name", "item"}, {"key", "plain"}}),
       Bytes(64 * 1024 + 1), kKeyVaultErrBadRequest},
      {"data never kept", "getData", Request({{"name", "item"}}), {}, kKeyVaultErrNoData},
      {"data never kept removed",
       "removeData",
       Request({{"name", "item"}}),
       {},
       kKeyVaultErrNoData},
  };
  for (const Case& c : cases) {
    VaultAnswer answer = CallVault(c.operation, c.request, c.input);
    // Each refusal must come as kRespError with a non-empty error text as well as the right code.
    EXPECT_EQ(answer.resp_type, kRespError) << c.what;
    EXPECT_EQ(answer.error(), c.code) << c.what << ": " << answer.reply.getErrorText();
    EXPECT_FALSE(answer.reply.getErrorText().empty()) << c.what;
  }
}

// The reader of the SMSS layout sends the IV as KP_IV and as salt, with SHA256.
TEST_F(KeyVaultTest, DerivedKeyWithIvMatchesAnIndependentComputation) {
  Add("smss");
  // StoredKeyBytes reads the raw key, so the test can compute the expected cipher text itself with
  // Pbkdf2 and AesCbc.
  const Bytes key = StoredKeyBytes(dir_, "smss", 1);
  ASSERT_EQ(key.size(), 32u);
  const Bytes iv = ToBytes("0123456789abcdef");
  // PBKDF2 with SHA256, 3501 iterations and the IV as salt turns the stored key into a 32-byte AES
  // key; the same IV also starts the CBC chain.
  const Bytes derived = Pbkdf2(key, iv, 3501, "SHA256", 32);
  // "ä" takes two bytes in UTF-8, so the text is 21 bytes and pads out to two 16-byte blocks.
  const Bytes plain = ToBytes("pässword of 21 bytes");
  const Bytes cipher = AesCbc(true, derived.data(), iv.data(), /*padded=*/true, plain);

  PropertyBag request = Request({{"name", "smss#1"}, {"hashAlgorithm", "SHA256"}});
  PropertyBag transform;
  transform.setBinary("KP_IV", iv);
  request.setBag("transform", transform);
  request.setBinary("salt", iv);
  request.setInt("iterations", 3501);
  VaultAnswer deciphered = CallVault("decipherWithDerivedKey", request, cipher);
  ASSERT_EQ(deciphered.resp_type, kRespHandled) << deciphered.reply.getErrorText();
  EXPECT_EQ(deciphered.output, plain);
  // Enciphering with the same request must give the same bytes, because the request fixes the IV.
  EXPECT_EQ(CallVault("encipherWithDerivedKey", request, plain).output, cipher);

  Add("smss");  // another key does not open it: the padding is wrong
  request.set("name", "smss#2");
  // Version 2 gives a different derived key, and deciphering with it must be refused as a cipher
  // error.
  EXPECT_EQ(CallVault("decipherWithDerivedKey", request, cipher).error(), kKeyVaultErrCipher);
}

// The reader of the AES layout sends an 8-byte salt, SHA1 and whole blocks without padding; the
// 48 derived bytes are key and IV.
TEST_F(KeyVaultTest, DerivedKeyWithoutTransformMatchesAnIndependentComputation) {
  Add("aes");
  Add("aes");
  const Bytes key = StoredKeyBytes(dir_, "aes", 2);
  ASSERT_EQ(key.size(), 32u);
  const Bytes salt = ToBytes("saltsalt");
  // The 48 derived bytes split into a 32-byte AES key followed by a 16-byte IV.
  const Bytes derived = Pbkdf2(key, salt, 1500, "SHA1", 48);
  // The explicit length keeps the embedded NUL. The 32 bytes are exactly two blocks, so no padding
  // is needed.
  const Bytes plain = ToBytes(std::string_view("abab\0whole blocks of text.......", 32));
  const Bytes cipher = AesCbc(true, derived.data(), derived.data() + 32, /*padded=*/false, plain);

  // With no version given, the latest is used, which is version 2, the one read above.
  PropertyBag request = Request({{"name", "aes"}, {"hashAlgorithm", "SHA1"}});  // the latest
  request.setBinary("salt", salt);
  request.setInt("iterations", 1500);
  VaultAnswer deciphered = CallVault("decipherWithDerivedKey", request, cipher);
  ASSERT_EQ(deciphered.resp_type, kRespHandled) << deciphered.reply.getErrorText();
  EXPECT_EQ(deciphered.output, plain);
  EXPECT_EQ(CallVault("encipherWithDerivedKey", request, plain).output, cipher);
  request.set("name", "aes#1");
  // With no padding to check, the test only requires that version 1 does not give back the plain
  // text, whether or not the call is refused.
  EXPECT_NE(CallVault("decipherWithDerivedKey", request, cipher).output, plain);
}

TEST_F(KeyVaultTest, OwnCipherOpensOnlyWithItsKeyAndUnchangedBytes) {
  Add("local");
  Add("other");
  const Bytes plain = ToBytes("local storage text");
  VaultAnswer sealed = CallVault("encipher", Request({{"name", "local"}}), plain);
  ASSERT_EQ(sealed.resp_type, kRespHandled);
  EXPECT_GE(sealed.output.size(), 16u);
  EXPECT_EQ(CallVault("decipher", Request({{"name", "local#1"}}), sealed.output).output, plain);

  Bytes changed = sealed.output;
  // Flipping one bit of the sealed bytes must make decipher fail rather than return altered text.
  changed[14] ^= 1;
  EXPECT_EQ(CallVault("decipher", Request({{"name", "local"}}), changed).error(),
            kKeyVaultErrCipher);
  // Deciphering with another key must fail the same way.
  EXPECT_EQ(CallVault("decipher", Request({{"name", "other"}}), sealed.output).error(),
            kKeyVaultErrCipher);
}

TEST_F(KeyVaultTest, DerivedKeysComeFromTheMasterAndContext) {
  // The master key and the context key each start at version 1 under their own names.
  EXPECT_EQ(CallVault("addMaster", Request({{"name", "local master encryption key"}})).gen(), 1);
  EXPECT_EQ(CallVault("addContext", Request({{"name", "local storage context"}})).gen(), 1);
  const PropertyBag derive = Request({{"name", "local storage cipher key"},
                                      {"master", "local master encryption key"},
                                      {"context", "local storage context"}});
  EXPECT_EQ(CallVault("deriveKey", derive).gen(), 1);
  // Each deriveKey call adds a new version, and the two versions must hold different bytes.
  EXPECT_EQ(CallVault("deriveKey", derive).gen(), 2);
  EXPECT_EQ(
      CallVault("deriveFromKey", Request({{"name", "copy"}, {"key", "local storage context"}}))
          .gen(),
      1);

  const Bytes first = StoredKeyBytes(dir_, "local storage cipher key", 1);
  const Bytes second = StoredKeyBytes(dir_, "local storage cipher key", 2);
  const Bytes copy = StoredKeyBytes(dir_, "copy", 1);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_NE(first, second);
  // deriveFromKey must give bytes that differ from its source key and from the derived key.
  EXPECT_NE(copy, first);
  EXPECT_NE(copy, StoredKeyBytes(dir_, "local storage context", 1));

  // A derived name takes no random or master versions.
  EXPECT_EQ(CallVault("addMaster", Request({{"name", "local storage cipher key"}})).error(),
            kKeyVaultErrBadRequest);
}

// Copying beta's wrapped key into alpha's row must be caught when alpha is used, with an error
// naming alpha#1, so a wrapped key only opens under the row it was made for.
TEST_F(KeyVaultTest, RowsCannotBeSwapped) {
  Add("alpha");
  Add("beta");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("state.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE keyvault_keys SET wrapped = (SELECT wrapped FROM keyvault_keys "
                         "WHERE name = 'beta') WHERE name = 'alpha'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  VaultAnswer answer = CallVault("encipher", Request({{"name", "alpha"}}), ToBytes("x"));
  EXPECT_EQ(answer.error(), kKeyVaultErrStore);
  EXPECT_THAT(answer.reply.getErrorText(), HasSubstr("alpha#1"));
}

TEST_F(KeyVaultTest, LocalStorageKeepsItemsSealedWithTheKeyTheyWereKeptWith) {
  Add("store");
  const PropertyBag keep = Request({{"name", "Item"}, {"key", "store"}});
  VaultAnswer kept = CallVault("putData", keep, ToBytes("first"));
  ASSERT_EQ(kept.resp_type, kRespHandled) << kept.reply.getErrorText();
  // The reply names the key version the item was sealed with.
  EXPECT_EQ(kept.reply.get("key"), "store#1");

  // A newer key version does not strand what the older one sealed.
  Add("store");
  // Item names match without regard to case, and the item still opens after a newer key version is
  // added.
  EXPECT_EQ(ToText(CallVault("getData", Request({{"name", "ITEM"}})).output), "first");
  // A bare key name seals with the latest version, now version 2.
  EXPECT_EQ(CallVault("putData", keep, ToBytes("second")).reply.get("key"), "store#2");
  Reinstall();
  EXPECT_EQ(ToText(CallVault("getData", Request({{"name", "item"}})).output), "second");

  EXPECT_EQ(CallVault("removeData", Request({{"name", "item"}})).resp_type, kRespHandled);
  EXPECT_EQ(CallVault("getData", Request({{"name", "item"}})).error(), kKeyVaultErrNoData);
}

// Swapping sealed data between items must make the changed item fail with no output, while the
// untouched item still opens.
TEST_F(KeyVaultTest, LocalStorageRowsCannotBeSwapped) {
  Add("store");
  for (const char* item : {"alpha", "beta"}) {
    ASSERT_EQ(
        CallVault("putData", Request({{"name", item}, {"key", "store"}}), ToBytes(item)).resp_type,
        kRespHandled);
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.File("state.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE keyvault_data SET sealed = (SELECT sealed FROM keyvault_data "
                         "WHERE item = 'beta') WHERE item = 'alpha'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  VaultAnswer answer = CallVault("getData", Request({{"name", "alpha"}}));
  EXPECT_EQ(answer.error(), kKeyVaultErrCipher);
  EXPECT_TRUE(answer.output.empty());
  EXPECT_EQ(ToText(CallVault("getData", Request({{"name", "beta"}})).output), "beta");
}

TEST_F(KeyVaultTest, MasterKeyFileIsTheOwnersAlone) {
  struct stat facts {};
  // The key file must be created with mode 0600 and hold 32 bytes.
  ASSERT_EQ(stat(dir_.File("keyvault.key").c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  EXPECT_EQ(facts.st_size, 32);

  xmlapi::testing::LogCapture log;
  // The vault is removed first, because InstallKeyVault fails while another vault is installed.
  RemoveKeyVault();
  // Each of these modes gives group or others some access and must be refused; the log check below
  // sees the message for the last one, 0620.
  for (mode_t mode : {0640, 0604, 0620}) {
    chmod(dir_.File("keyvault.key").c_str(), mode);
    EXPECT_FALSE(InstallKeyVault(dir_.path())) << std::oct << mode;
  }
  EXPECT_TRUE(log.Contains("is open to group or others (mode 0620); refusing to use it"));
  PropertyBag reply;
  // With no vault installed, the call is not handled at all.
  EXPECT_EQ(KeyVaultCall("latest", Request({{"name", "x"}}), reply, {}, nullptr), kRespNotHandled);
  chmod(dir_.File("keyvault.key").c_str(), 0600);
  EXPECT_TRUE(InstallKeyVault(dir_.path()));
}

TEST_F(KeyVaultTest, KeysNeedTheirMasterKeyFile) {
  Add("kept");
  xmlapi::testing::LogCapture log;
  RemoveKeyVault();
  const std::string key_file = dir_.File("keyvault.key");
  // The key file is moved aside while state.db still holds a key.
  std::filesystem::rename(key_file, key_file + ".saved");
  // A lost key file is not silently replaced by a new one that opens nothing.
  EXPECT_FALSE(InstallKeyVault(dir_.path()));
  EXPECT_TRUE(log.Contains("keyvault.key is missing, but the state file holds keys"));
  // The failed install must not leave a new key file behind.
  EXPECT_FALSE(std::filesystem::exists(key_file));

  // Another key in its place opens the store, but not the keys.
  {
    // The 32 bytes of 'k' are the right size, so the install succeeds, but keys stored under the
    // saved file cannot be opened with them.
    std::ofstream other(key_file, std::ios::binary);
    other << std::string(32, 'k');
  }
  chmod(key_file.c_str(), 0600);
  ASSERT_TRUE(InstallKeyVault(dir_.path()));
  EXPECT_EQ(CallVault("encipher", Request({{"name", "kept"}}), ToBytes("x")).error(),
            kKeyVaultErrStore);
  // Looking up the latest version still works with the wrong key file.
  EXPECT_EQ(CallVault("latest", Request({{"name", "kept"}})).gen(), 1);

  RemoveKeyVault();
  // Putting the saved file back makes the old key usable again.
  std::filesystem::rename(key_file + ".saved", key_file);
  ASSERT_TRUE(InstallKeyVault(dir_.path()));
  EXPECT_EQ(CallVault("encipher", Request({{"name", "kept"}}), ToBytes("x")).resp_type,
            kRespHandled);
}

TEST_F(KeyVaultTest, OnlyOneVaultAtATime) {
  TempDir other;
  // A second install fails while the first vault is still installed, and the first vault keeps
  // working.
  EXPECT_FALSE(InstallKeyVault(other.path()));
  EXPECT_EQ(Add("still"), 1);
}

}  // namespace
}  // namespace CORE::testing
