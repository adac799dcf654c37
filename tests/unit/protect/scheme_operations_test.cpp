// Enciphering, the local storage items and the life of a scheme object, through a scripted key
// vault.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "fake_key_vault.h"
#include "log_line.h"
#include "xmlapi/protect/cipher_scheme.h"
#include "xmlapi/protect/kv_call.h"

namespace xmlapi {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeKeyVault;

// Latest generation reported for each local storage key; the cipher key's 3 is why LSEK writes
// name version 3 in the tests below.
const std::map<std::string, int> kLocalStorageKeys = {
    {"local master encryption key", 1},
    {"local storage context", 1},
    {"local storage cipher key", 3},
};

// Parse failures are reported but not fatal; the key is returned either way.
Key KeyOf(const char* tag) {
  Key key;
  EXPECT_TRUE(key.parseTag(tag)) << tag;
  return key;
}

class SchemeOperationsTest : public ::testing::Test {
 protected:
  // Retries between failing vault calls wait only 1 ms here; TearDown restores kKvRetryWait so the
  // short wait does not carry into later tests.
  void SetUp() override { SetKvRetryWaitForTest(std::chrono::milliseconds(1)); }
  void TearDown() override { SetKvRetryWaitForTest(kKvRetryWait); }

  // A vault whose ciphers hand the bytes back unchanged, so that what the scheme sends is what
  // it stores in the cipher text.
  void EchoingVault(const std::map<std::string, int>& keys) {
    // Reset first, so each case sees only its own handlers and recorded calls; the per-case count
    // checks of Requests depend on it.
    vault_.Reset();
    // latest and exist both answer from the same name-to-generation map.
    vault_.On("latest", FakeKeyVault::Generations(keys));
    vault_.On("exist", FakeKeyVault::Generations(keys));
    // All four cipher operations echo their input, so the cipher text holds exactly the bytes the
    // scheme sent.
    for (const char* cipher :
         {"encipherWithDerivedKey", "decipherWithDerivedKey", "encipher", "decipher"}) {
      vault_.On(cipher, FakeKeyVault::Echo());
    }
  }

  testing::LogCapture log_;
  FakeKeyVault vault_;
};

// Only "LSEK" keeps data, and "ASKS" writes no cipher text here.
TEST_F(SchemeOperationsTest, UnsupportedOperationsSaySo) {
  struct Case {
    const char* scheme;
    const char* operation;
  };
  // Ten refused combinations: the three data operations for AES, SMSS and ASKS, plus encipher for
  // ASKS.
  const Case cases[] = {
      {"AES", "putdata"},  {"AES", "getdata"},   {"AES", "rmdata"},   {"SMSS", "putdata"},
      {"SMSS", "getdata"}, {"SMSS", "rmdata"},   {"ASKS", "putdata"}, {"ASKS", "getdata"},
      {"ASKS", "rmdata"},  {"ASKS", "encipher"},
  };
  for (const Case& c : cases) {
    const std::string line = std::string("CipherScheme_") + c.scheme + "::" + c.operation +
                             "(): This function is not supported";
    SCOPED_TRACE(line);
    testing::LogCapture log;
    const CipherSchemePtr scheme = CreateCipherScheme(c.scheme);
    // The same SMSS-tagged key goes to every scheme; the object is made from c.scheme, so the
    // key's own scheme does not pick the code under test.
    Key key = KeyOf("{data-SMSS:1");
    WipedBytes data;
    std::string cipher_text;
    const std::string operation = c.operation;
    // The chain picks the operation by name; any name other than the three data operations falls
    // through to encipher.
    const bool done = operation == "putdata"   ? scheme->putdata(key, "item", Bytes{1})
                      : operation == "getdata" ? scheme->getdata(key, "item", data)
                      : operation == "rmdata"  ? scheme->rmdata(key, "item")
                                               : scheme->encipher(key, "pw", cipher_text);
    EXPECT_FALSE(done);
    // A fresh capture per case, so each line is looked up only among that case's messages, and it
    // must be logged at ERROR.
    EXPECT_EQ(testing::LevelOfLine(log, line), "ERROR") << log.Text();
  }
  // No vault call may be recorded: every refusal has to happen before the vault is reached.
  EXPECT_TRUE(vault_.Calls().empty());
}

// The key named "encipher" serves cipher texts, the key named "data" the stored items.
TEST_F(SchemeOperationsTest, LsekKeysServeTheirOwnUseOnly) {
  struct Case {
    const char* operation;
    const char* tag;
    const char* line;
  };
  // Each case pairs an operation with the key meant for the other use, so all four must be
  // refused.
  const Case cases[] = {
      {"encipher", "{data-LSEK:0",
       "CipherScheme_LSEK::encipher(): Cannot encrypt plain text with LSEK scheme: unsuitable key "
       "usage"},
      {"putdata", "{encipher-LSEK:0",
       "CipherScheme_LSEK::putdata(): Cannot store data with LSEK scheme: unsuitable key usage"},
      {"getdata", "{encipher-LSEK:0",
       "CipherScheme_LSEK::getdata(): Cannot read data with LSEK scheme: unsuitable key usage"},
      {"rmdata", "{encipher-LSEK:0",
       "CipherScheme_LSEK::rmdata(): Cannot remove data with LSEK scheme: unsuitable key usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    testing::LogCapture log;
    const CipherSchemePtr scheme = CreateCipherScheme("LSEK");
    Key key = KeyOf(c.tag);
    WipedBytes data;
    std::string cipher_text;
    const std::string operation = c.operation;
    const bool done = operation == "putdata"   ? scheme->putdata(key, "item", Bytes{1})
                      : operation == "getdata" ? scheme->getdata(key, "item", data)
                      : operation == "rmdata"  ? scheme->rmdata(key, "item")
                                               : scheme->encipher(key, "pw", cipher_text);
    EXPECT_FALSE(done);
    EXPECT_EQ(testing::LevelOfLine(log, c.line), "ERROR") << log.Text();
  }
  EXPECT_TRUE(vault_.Calls().empty());
}

// Each scheme writes with the version the vault holds now and names it in the tag, so that a newer
// key version does not strand the text. (That the reader reads it back is shown with the real
// vault, in the round-trip tests.)
TEST_F(SchemeOperationsTest, EncipherPinsTheKeyVersionInTheTag) {
  struct Case {
    const char* tag;
    // lookups lists the expected latest/exist calls in order; cipher_operation must be called
    // exactly once, with ciphered_with as the key name.
    std::map<std::string, int> keys;  // vault key name -> latest generation
    std::vector<std::string> lookups;
    const char* cipher_operation;
    const char* ciphered_with;
    const char* written_tag;
  };
  std::map<std::string, int> lsek_keys = kLocalStorageKeys;
  // Worked example: "{mykey-AES:0" with mykey at generation 3 asks "latest mykey", enciphers with
  // "mykey#3" and writes "{mykey-AES:3}"; a nonzero version, as in "{mykey-AES:2", only checks
  // "exist mykey#2".
  const Case cases[] = {
      {"{mykey-AES:0",
       {{"mykey", 3}},
       {"latest mykey"},
       "encipherWithDerivedKey",
       "mykey#3",
       "{mykey-AES:3}"},
      {"{mykey-AES:2",
       {{"mykey#2", 2}},
       {"exist mykey#2"},
       "encipherWithDerivedKey",
       "mykey#2",
       "{mykey-AES:2}"},
      // The tag "#" reads the session key as version 1, whatever version is latest.
      {"{#-AES:0",
       {{"SECURITYMGRSESS#1", 1}, {"SECURITYMGRSESS", 5}},
       {"exist SECURITYMGRSESS#1"},
       "encipherWithDerivedKey",
       "SECURITYMGRSESS#1",
       "{#-AES:1}"},
      {"{SSO-AES:0",
       {{"SECURITYMGRSSO", 2}},
       {"latest SECURITYMGRSSO"},
       "encipherWithDerivedKey",
       "SECURITYMGRSSO#2",
       "{SSO-AES:2}"},
      {"{mykey-SMSS:0",
       {{"mykey", 4}, {"mykey#4", 4}},
       {"latest mykey"},
       "encipherWithDerivedKey",
       "mykey#4",
       "{mykey-SMSS:4}"},
      {"{team-SMSS:0",
       {{"SHARED##team", 2}, {"SHARED##team#2", 2}},
       {"latest team", "latest SHARED##team"},
       "encipherWithDerivedKey",
       "SHARED##team#2",
       "{SHARED##team-SMSS:2}"},
      {"{encipher-LSEK:0",
       lsek_keys,
       {"latest local master encryption key", "latest local storage context",
        "latest local storage cipher key", "latest local storage cipher key"},
       "encipher",
       "local storage cipher key#3",
       "{encipher-LSEK:3}"},
  };
  // The SMSS group case first asks for "team", then for "SHARED##team", and writes the group into
  // its tag; the LSEK case looks up each local storage key and then the cipher key a second time.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // A fresh echoing vault per case, holding only that case's keys.
    EchoingVault(c.keys);
    Key key = KeyOf(c.tag);
    std::string cipher_text;
    ASSERT_TRUE(CreateCipherScheme(key.scheme)->encipher(key, "pw", cipher_text)) << log_.Text();
    // encipher updates the key in place, so createTag names the version that was used.
    EXPECT_EQ(key.createTag(), c.written_tag);

    std::vector<std::string> lookups;
    for (const FakeKeyVault::Call& call : vault_.Calls()) {
      // Only lookups are collected, in call order; the cipher call is checked separately below.
      if (call.operation == "latest" || call.operation == "exist") {
        lookups.push_back(call.operation + " " + call.request.get("name"));
      }
    }
    EXPECT_EQ(lookups, c.lookups);
    const std::vector<CORE::PropertyBag> ciphers = vault_.Requests(c.cipher_operation);
    ASSERT_EQ(ciphers.size(), 1u);
    EXPECT_EQ(ciphers[0].get("name"), c.ciphered_with);
  }
}

// The AES plain bytes are random padding without a zero byte, its last four bytes two equal
// pairs, a zero byte and the text, in whole blocks after an 8-byte salt.
TEST_F(SchemeOperationsTest, AesPadsToWholeBlocksAfterASalt) {
  // Lengths 0 to 40 cross the 16- and 32-byte block boundaries.
  for (size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    EchoingVault({{"mykey", 1}});
    const std::string text(length, 'x');
    Key key = KeyOf("{mykey-AES:0");
    std::string cipher_text;
    ASSERT_TRUE(CreateCipherScheme("AES")->encipher(key, text, cipher_text));
    // The first 8 bytes are the salt sent to the vault; because the vault echoes, the remaining
    // bytes are exactly the padded plain text it was sent.
    const Bytes data = DecodeCipherText(cipher_text);
    const CORE::PropertyBag request = vault_.Requests("encipherWithDerivedKey").at(0);
    EXPECT_EQ(request.getBinary("salt"), Bytes(data.begin(), data.begin() + 8));
    EXPECT_EQ(request.get("hashAlgorithm"), "SHA1");
    EXPECT_EQ(request.getInt("iterations"), 1500);
    const Bytes plain = request.getBinary("binaryIn");
    EXPECT_EQ(Bytes(data.begin() + 8, data.end()), plain);
    ASSERT_EQ(plain.size() % 16, 0u);
    // The padding is what remains after the text and its zero separator; length 12 gives 32 bytes
    // with padding 19, length 11 gives 16 with padding 4.
    const size_t padding = plain.size() - length - 1;
    ASSERT_GE(padding, 4u);
    EXPECT_LT(padding, 4u + 16u);
    // No zero byte may occur in the padding, so the first zero found marks where the text starts.
    EXPECT_EQ(std::find(plain.begin(), plain.begin() + padding, 0), plain.begin() + padding);
    EXPECT_EQ(plain[padding], 0);
    // The last four padding bytes form two equal pairs: byte -4 equals -2, and -3 equals -1.
    EXPECT_EQ(plain[padding - 4], plain[padding - 2]);
    EXPECT_EQ(plain[padding - 3], plain[padding - 1]);
    EXPECT_EQ(std::string(plain.begin() + padding + 1, plain.end()), text);
  }
}

TEST_F(SchemeOperationsTest, SmssWritesItsVersionAndARandomIv) {
  EchoingVault({{"mykey", 1}, {"mykey#1", 1}});
  Key key = KeyOf("{mykey-SMSS:0");
  std::string first;
  std::string second;
  const CipherSchemePtr smss = CreateCipherScheme("SMSS");
  ASSERT_TRUE(smss->encipher(key, "secret", first));
  ASSERT_TRUE(smss->encipher(key, "secret", second));
  // Two writes of the same text must differ, since each uses a new random IV.
  EXPECT_NE(first, second);
  // encipher sets the key's scheme parameter to 1.
  EXPECT_EQ(key.scheme_parameter, 1u);

  const Bytes data = DecodeCipherText(first);
  // Layout: a 1, the IV length 16, the 16 IV bytes, then the 6 echoed bytes of "secret".
  ASSERT_EQ(data.size(), 2u + 16u + 6u);
  EXPECT_EQ(data[0], 1);
  EXPECT_EQ(data[1], 16);
  const Bytes iv(data.begin() + 2, data.begin() + 18);
  const CORE::PropertyBag request = vault_.Requests("encipherWithDerivedKey").at(0);
  // The same IV is sent both as the KP_IV transform value and as the salt.
  EXPECT_EQ(request.getBag("transform").getBinary("KP_IV"), iv);
  EXPECT_EQ(request.getBinary("salt"), iv);
  EXPECT_EQ(request.get("hashAlgorithm"), "SHA256");
  EXPECT_EQ(request.getInt("iterations"), 3501);
  EXPECT_EQ(request.getBinary("binaryIn"), Bytes({'s', 'e', 'c', 'r', 'e', 't'}));
}

TEST_F(SchemeOperationsTest, EncipherFailuresAreLogged) {
  struct Case {
    const char* tag;
    const char* failing_operation;  // answered with "read only"; the others echo
    const char* line;
  };
  // An unknown key fails at lookup and is named as written; the others fail at the cipher call and
  // are named with the version used, such as mykey#1.
  const Case cases[] = {
      {"{other-AES:0", nullptr,
       "CipherScheme_AES::encipher(): Cannot encipher data with other: no such key"},
      {"{mykey-AES:0", "encipherWithDerivedKey",
       "CipherScheme_AES::encipher(): Cannot encipher data with mykey#1: read only"},
      {"{other-SMSS:0", nullptr,
       "CipherScheme_SMSS::encipher(): Cannot encipher data with other: no such key"},
      {"{mykey-SMSS:0", "encipherWithDerivedKey",
       "CipherScheme_SMSS::encipher(): Cannot encipher data with mykey#1: read only"},
      {"{encipher-LSEK:0", "encipher",
       "CipherScheme_LSEK::encipher(): Cannot encipher data with local storage cipher key#3: "
       "read only"},
  };
  // mykey is added at generation 1, which is why the failures name mykey#1.
  std::map<std::string, int> keys = kLocalStorageKeys;
  keys["mykey"] = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    testing::LogCapture log;
    EchoingVault(keys);
    if (c.failing_operation != nullptr) {
      vault_.On(c.failing_operation, FakeKeyVault::Error(403, "read only"));
    }
    Key key = KeyOf(c.tag);
    // The preset text shows that a failed encipher leaves its output untouched.
    std::string cipher_text = "unchanged";
    EXPECT_FALSE(CreateCipherScheme(key.scheme)->encipher(key, "pw", cipher_text));
    EXPECT_EQ(cipher_text, "unchanged");
    EXPECT_EQ(testing::LevelOfLine(log, c.line), "ERROR") << log.Text();
  }
}

TEST_F(SchemeOperationsTest, LsekKeepsItemsInTheVaultsLocalStorage) {
  // No Reset here; the fixture's vault starts with these handlers alone.
  vault_.On("latest", FakeKeyVault::Generations(kLocalStorageKeys));
  // putData and removeData report success without filling the reply.
  vault_.On("putData", [](const CORE::PropertyBag&, CORE::PropertyBag&) { return true; });
  // getData answers with these bytes, which differ from what was put, so data is shown to come
  // from the vault's reply.
  vault_.On("getData", FakeKeyVault::Plain("kept bytes"));
  vault_.On("removeData", [](const CORE::PropertyBag&, CORE::PropertyBag&) { return true; });
  const CipherSchemePtr lsek = CreateCipherScheme("LSEK");
  Key key = KeyOf("{data-LSEK:0");
  ASSERT_TRUE(lsek->putdata(key, "item", Bytes{'k', 'e', 'p', 't'}));
  WipedBytes data;
  ASSERT_TRUE(lsek->getdata(key, "item", data));
  EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.end()), "kept bytes");
  ASSERT_TRUE(lsek->rmdata(key, "item"));

  // The item is stored under its own name with the cipher key named without a version.
  const CORE::PropertyBag put = vault_.Requests("putData").at(0);
  EXPECT_EQ(put.get("name"), "item");
  EXPECT_EQ(put.get("key"), "local storage cipher key");
  EXPECT_EQ(put.getBinary("binaryIn"), Bytes({'k', 'e', 'p', 't'}));
  EXPECT_EQ(vault_.Requests("getData").at(0).get("name"), "item");
  EXPECT_EQ(vault_.Requests("removeData").at(0).get("name"), "item");
  // The local storage keys are made sure of before the first item is kept.
  EXPECT_EQ(vault_.Operations(), (std::vector<std::string>{"latest", "latest", "latest", "putData",
                                                           "getData", "removeData"}));
}

TEST_F(SchemeOperationsTest, LsekLocalStorageFailuresAreLogged) {
  vault_.On("latest", FakeKeyVault::Generations(kLocalStorageKeys));
  for (const char* operation : {"putData", "getData", "removeData"}) {
    // All three data operations fail with code 30007; its message is appended to each logged line.
    vault_.On(operation, FakeKeyVault::Error(30007, "no data kept as item"));
  }
  const CipherSchemePtr lsek = CreateCipherScheme("LSEK");
  Key key = KeyOf("{data-LSEK:0");
  WipedBytes data;
  EXPECT_FALSE(lsek->putdata(key, "item", Bytes{1}));
  EXPECT_FALSE(lsek->getdata(key, "item", data));
  EXPECT_FALSE(lsek->rmdata(key, "item"));
  for (const char* line :
       {"CipherScheme_LSEK::putdata(): Cannot store data as item: no data kept as item",
        "CipherScheme_LSEK::getdata(): Cannot read data kept as item: no data kept as item",
        "CipherScheme_LSEK::rmdata(): Cannot remove data kept as item: no data kept as item"}) {
    // The fixture's capture holds all three operations' lines, since they run in one scope.
    EXPECT_EQ(testing::LevelOfLine(log_, line), "ERROR") << line << "\n" << log_.Text();
  }
}

// A scheme object asks after the local storage keys once; destroy ends that use.
TEST_F(SchemeOperationsTest, LsekAsksAfterItsKeysOncePerUse) {
  vault_.On("latest", FakeKeyVault::Generations(kLocalStorageKeys));
  CipherSchemePtr lsek = CreateCipherScheme("LSEK");
  ASSERT_TRUE(lsek->init());
  ASSERT_TRUE(lsek->init());
  // A second init makes no further lookups: one latest per local storage key, 3 in total.
  EXPECT_EQ(vault_.Requests("latest").size(), 3u);
  lsek->destroy();
  ASSERT_TRUE(lsek->init());
  // After destroy, init looks up all three keys again, bringing the total to 6.
  EXPECT_EQ(vault_.Requests("latest").size(), 6u);
}

}  // namespace
}  // namespace xmlapi
