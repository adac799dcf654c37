// Deciphering tagged values through a scripted key vault.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake_key_vault.h"
#include "log_line.h"
#include "xmlapi/protect/cipher_scheme_aes.h"
#include "xmlapi/protect/cipher_scheme_asks.h"
#include "xmlapi/protect/cipher_scheme_smss.h"
#include "xmlapi/protect/kv_call.h"
#include "xmlapi/protect/security_manager.h"

namespace xmlapi {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeKeyVault;

// Builds count bytes counting up from `first`. The cast wraps past 255: Sequence(3, 0xFE) gives FE
// FF 00.
Bytes Sequence(size_t count, uint8_t first) {
  Bytes bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// Concatenates the parts in the order given.
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// Produces the tagged form DecryptEx parses: the tag text followed by the base64 of the data.
std::string Tagged(std::string_view tag, const Bytes& data) {
  return std::string(tag) + CORE::corestring::base64Encode(data);
}

// string_view carries its length, so embedded zero bytes from the padding cases are kept.
Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

class DecryptExTest : public ::testing::Test {
 protected:
  // A 1 ms retry wait keeps the busy-vault test, which makes 30 attempts, fast. TearDown restores
  // kKvRetryWait so later tests see the normal wait.
  void SetUp() override { SetKvRetryWaitForTest(std::chrono::milliseconds(1)); }
  void TearDown() override { SetKvRetryWaitForTest(kKvRetryWait); }

  // The message of the SecurityException that DecryptEx throws, or "no exception: <text>".
  std::string Failure(std::string_view value, const CORE::PropertyBag* material = nullptr) {
    try {
      // Folding success and failure into one string lets a test compare either outcome with a
      // single EXPECT_EQ.
      return "no exception: " + manager_.DecryptEx(value, material);
    } catch (const SecurityException& e) {
      return e.what();
    }
  }

  // Members are built in declaration order, so log capture starts before the vault registers and
  // before the manager exists.
  testing::LogCapture log_;
  // The FakeKeyVault constructor registers this fake as the KeyVault worker for the whole test;
  // its destructor removes it.
  FakeKeyVault vault_;
  SecurityManager manager_;
};

// Each of the four messages marks the stage that failed: tag parsing, scheme lookup, missing key
// material, or the scheme's own decipher.
constexpr const char* kParseFailed = "Cannot decrypt: Cannot parse key specification.";
constexpr const char* kNoScheme = "Cannot decrypt: Cipher scheme is not available.";
constexpr const char* kNoKey = "Cannot decrypt: Key not supplied.";
constexpr const char* kFailed = "Cannot decrypt: Cipher scheme decryption failed.";

// Values decided before the vault is asked anything.
TEST_F(DecryptExTest, ValuesDecidedWithoutTheVault) {
  // Both SessionKey and AuthData are set and non-empty, which HasKeyMaterial requires. ASKS
  // therefore gets past the key check and fails inside decipher instead.
  CORE::PropertyBag asks_material;
  asks_material.add("SessionKey", "k");
  asks_material.add("AuthData", "a");
  // A present but empty bag gives the same kNoKey outcome as a null one.
  const CORE::PropertyBag no_material;
  struct Case {
    std::string value;
    const CORE::PropertyBag* material;
    std::string outcome;   // the plain text, or the exception's message
    const char* log_line;  // logged at `level`, or null
    const char* level;
  };
  // Values with no leading "{" or no closing "}" before a "-" pass through unchanged. "{k-AES}"
  // has 2 tag components and "{a-b-c:1:2}" has 5, and both are traced. AES data of 23 bytes is the
  // 8-byte salt plus 15, less than one 16-byte block; 28 is 8 plus 20, not a whole number of
  // blocks. Undecodable base64 counts as 0 bytes. SMSS refuses version byte 2, above its latest of
  // 1, and also version byte 0. LSEK refuses the tag name "data".
  const Case cases[] = {
      {"secret", nullptr, "secret", nullptr, nullptr},
      {"", nullptr, "", nullptr, nullptr},
      {"{secret", nullptr, "{secret", nullptr, nullptr},
      {"{a}b-c", nullptr, "{a}b-c", nullptr, nullptr},
      {"{k-AES}QUJD", nullptr, kParseFailed,
       "Key::parseTag(): Invalid encryption tag - found 2 components!", "TRACE"},
      {"{a-b-c:1:2}QUJD", nullptr, kParseFailed,
       "Key::parseTag(): Invalid encryption tag - found 5 components!", "TRACE"},
      {"{k-AES:x}QUJD", nullptr, kParseFailed, nullptr, nullptr},
      {"{k-DES:0}QUJD", nullptr, kNoScheme, nullptr, nullptr},
      {"{#-ASKS:0}QUJD", nullptr, kNoKey, nullptr, nullptr},
      {"{#-ASKS:0}QUJD", &no_material, kNoKey, nullptr, nullptr},
      {"{#-ASKS:0}QUJD", &asks_material, kFailed,
       "CipherScheme_ASKS::decipher(): This function is not supported", "ERROR"},
      {Tagged("{k-AES:0}", Sequence(8 + 15, 1)), nullptr, kFailed,
       "CipherScheme_AES::decipher(): Cannot decrypt cipher text: data truncated (23)", "ERROR"},
      {Tagged("{k-AES:0}", Sequence(8 + 20, 1)), nullptr, kFailed,
       "CipherScheme_AES::decipher(): Cannot decrypt cipher text: invalid data length (28)",
       "ERROR"},
      {"{k-AES:0}not base64!", nullptr, kFailed,
       "CipherScheme_AES::decipher(): Cannot decrypt cipher text: data truncated (0)", "ERROR"},
      {Tagged("{k-SMSS:0}", Sequence(15, 1)), nullptr, kFailed,
       "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with SMSS scheme: data "
       "truncated (15)",
       "ERROR"},
      {Tagged("{k-SMSS:0}", Join({{2}, Sequence(20, 1)})), nullptr, kFailed,
       "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with SMSS scheme: meta invalid "
       "or unknown scheme version (2)",
       "ERROR"},
      {Tagged("{k-SMSS:0}", Join({{2}, Sequence(20, 1)})), nullptr, kFailed,
       "CipherScheme_SMSS::params(): Requested SMSS scheme version out of range (2)", "ERROR"},
      {Tagged("{k-SMSS:0}", Join({{0}, Sequence(20, 1)})), nullptr, kFailed,
       "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with SMSS scheme: meta invalid "
       "or unknown scheme version (0)",
       "ERROR"},
      {Tagged("{data-LSEK:0}", Sequence(32, 1)), nullptr, kFailed,
       "CipherScheme_LSEK::decipher(): Cannot decrypt cipher text with LSEK scheme: unsuitable "
       "key usage",
       "ERROR"},
      {Tagged("{encipher-LSEK:0}", Sequence(15, 1)), nullptr, kFailed,
       "CipherScheme_LSEK::decipher(): Cannot decrypt cipher text with LSEK scheme: data "
       "truncated (15)",
       "ERROR"},
  };
  // Each case gets its own LogCapture, so its log checks see only that case's output.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    testing::LogCapture log;
    // DecryptEx either returns or throws, and the outcome string is compared either way. A plain
    // return where a message was expected fails on the mismatch.
    try {
      EXPECT_EQ(manager_.DecryptEx(c.value, c.material), c.outcome);
    } catch (const SecurityException& e) {
      EXPECT_EQ(e.what(), c.outcome);
    }
    if (c.log_line != nullptr) {
      EXPECT_EQ(testing::LevelOfLine(log, c.log_line), c.level) << log.Text();
    }
    // Every call logs a TRACE line naming SecurityManager::DecryptEx, including values that pass
    // through unchanged.
    EXPECT_EQ(testing::LevelOfLine(log, "SecurityManager::DecryptEx"), "TRACE");
  }
  // This holds across all cases: none of these values reached the vault.
  EXPECT_TRUE(vault_.Calls().empty());
}

TEST(AsksKeyMaterialTest, SessionKeyAndAuthDataAreBothNeeded) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> entries;
    bool usable;
  };
  // Both entries are needed, and an empty AuthData counts as missing. With DecryptForEncrypt set,
  // only the ForDecrypt-suffixed names count and the plain names are ignored.
  const Case cases[] = {
      {{{"SessionKey", "k"}, {"AuthData", "a"}}, true},
      {{{"SessionKey", "k"}}, false},
      {{{"SessionKey", "k"}, {"AuthData", ""}}, false},
      {{{"DecryptForEncrypt", "1"}, {"SessionKey", "k"}, {"AuthData", "a"}}, false},
      {{{"DecryptForEncrypt", "1"}, {"SessionKeyForDecrypt", "k"}, {"AuthDataForDecrypt", "a"}},
       true},
  };
  for (const Case& c : cases) {
    CORE::PropertyBag material;
    for (const auto& [name, value] : c.entries) material.add(name, value);
    // The flattened bag labels a failing case with its entries.
    SCOPED_TRACE(material.flattenForDisplay(", "));
    EXPECT_EQ(CipherScheme_ASKS::HasKeyMaterial(&material), c.usable);
  }
  // Binary entries satisfy the check as well as text ones.
  CORE::PropertyBag binary;
  binary.addBinary("SessionKey", Bytes{1, 2});
  binary.addBinary("AuthData", Bytes{3});
  EXPECT_TRUE(CipherScheme_ASKS::HasKeyMaterial(&binary));
}

TEST(CipherSchemeTest, VersionsAndTheirParameters) {
  struct Case {
    const char* scheme;
    uint32_t latest;
    uint32_t version;
    std::optional<SchemeParams> params;  // hash and iterations compared; nullopt: none
    const char* log_line;                // logged at error level, or null
  };
  // AES version 0 uses a 16-byte block, an 8-byte salt, SHA1 and 1500 iterations.
  const SchemeParams aes{0, 16, 8, "SHA1", 1500};
  // The SMSS cases below expect this version-1 set when asking for version 0 as well as for
  // version 1.
  const SchemeParams smss{1, 16, 0, "SHA256", 3501};
  // Latest versions are AES 0, SMSS 1, ASKS 2 and LSEK 0. A version past the latest gives nullopt.
  // SMSS and ASKS log an error for it, and no log line is checked for AES.
  const Case cases[] = {
      {"AES", 0, 0, aes, nullptr},
      {"AES", 0, 1, std::nullopt, nullptr},
      {"SMSS", 1, 0, smss, nullptr},
      {"SMSS", 1, 1, smss, nullptr},
      {"SMSS", 1, 2, std::nullopt,
       "CipherScheme_SMSS::params(): Requested SMSS scheme version out of range (2)"},
      {"ASKS", 2, 2, SchemeParams{2, 0, 0, "", 0}, nullptr},
      {"ASKS", 2, 3, std::nullopt,
       "CipherScheme_ASKS::params(): Requested ASKS scheme version out of range (3)"},
      {"LSEK", 0, 0, SchemeParams{0, 16, 0, "", 0}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scheme) + " " + std::to_string(c.version));
    testing::LogCapture log;
    // Schemes are created by exact name. Null is asserted against first, because the lines below
    // dereference the scheme.
    const CipherSchemePtr scheme = CreateCipherScheme(c.scheme);
    ASSERT_NE(scheme, nullptr);
    EXPECT_EQ(scheme->latestVersion(), c.latest);
    const std::optional<SchemeParams> params = scheme->params(c.version);
    // Asserting equal presence first means c.params is only dereferenced when both sides hold a
    // value.
    ASSERT_EQ(params.has_value(), c.params.has_value());
    if (params) {
      EXPECT_EQ(params->version, c.params->version);
      EXPECT_EQ(params->block_size, c.params->block_size);
      EXPECT_EQ(params->salt_length, c.params->salt_length);
      EXPECT_STREQ(params->hash_algorithm, c.params->hash_algorithm);
      EXPECT_EQ(params->iterations, c.params->iterations);
    }
    if (c.log_line != nullptr) {
      EXPECT_EQ(testing::LevelOfLine(log, c.log_line), "ERROR");
    }
  }
  // The scheme name lookup is case-sensitive: "aes" gives null.
  EXPECT_EQ(CreateCipherScheme("aes"), nullptr);
}

TEST(CipherSchemeTest, AsksHasNoKeysToInitialise) {
  testing::LogCapture log;
  // ASKS has no keys of its own; init returns false and logs the ERROR line checked below.
  EXPECT_FALSE(CipherScheme_ASKS().init());
  EXPECT_EQ(testing::LevelOfLine(log, "CipherScheme_ASKS::init(): This function is not supported"),
            "ERROR");
}

// ---- "AES" ----

TEST(AesPaddingTest, TextFollowsTheFirstZeroByte) {
  struct Case {
    std::string plain;
    bool session_key;
    std::optional<std::string> text;  // nullopt: "Bad padding. Wrong key?"
  };
  using namespace std::string_literals;
  // With a session key, the four bytes before the first zero must be one two-byte pair repeated
  // ("abab"), and the text is everything after that zero, later zeros included. Without a session
  // key, the text after the first zero is kept with no check, and a value with no zero stays
  // whole.
  const Case cases[] = {
      {"zzabab\0pw"s, true, "pw"},
      {"abab\0pw\0x"s, true, "pw\0x"s},
      {"zzabcd\0pw"s, true, std::nullopt},  // pairs differ
      {"zzabba\0pw"s, true, std::nullopt},
      {"ab\0pw"s, true, std::nullopt},    // fewer than four bytes of padding
      {"zzababpw"s, true, std::nullopt},  // no zero byte
      {"zzabab\0"s, true, ""},            // an empty text, not the padding
      {"plainpw"s, false, "plainpw"},
      {"junk\0pw"s, false, "pw"},
      {"\0pw"s, false, "pw"},
      {"junk\0"s, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.plain));
    Bytes bytes = AsBytes(c.plain);
    if (!c.text) {
      EXPECT_THROW(TakeTextAfterPadding(bytes, c.session_key), SecurityException);
      continue;
    }
    // TakeTextAfterPadding rewrites `bytes` in place, so its return value is not used.
    TakeTextAfterPadding(bytes, c.session_key);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), *c.text);
  }
}

TEST_F(DecryptExTest, AesNamedKeyAsksTheVaultWithSaltAndDerivation) {
  using namespace std::string_literals;
  // The vault's answer still carries padding before the zero byte, which DecryptEx strips to give
  // "secret".
  vault_.On("decipherWithDerivedKey", FakeKeyVault::Plain("zzabab\0secret"s));
  const Bytes salt = Sequence(8, 1);
  const Bytes blocks = Sequence(32, 100);
  // The first 8 bytes are the salt and the remaining 32 are the cipher blocks.
  EXPECT_EQ(manager_.DecryptEx(Tagged("{mykey-AES:0}", Join({salt, blocks})), nullptr), "secret");

  // Exactly one vault call is made, and the assert guards the Calls()[0] index below.
  ASSERT_EQ(vault_.Operations(), std::vector<std::string>{"decipherWithDerivedKey"});
  const CORE::PropertyBag request = vault_.Calls()[0].request;
  EXPECT_EQ(request.get("name"), "mykey");
  EXPECT_EQ(request.getBinary("salt"), salt);
  // The hash and iterations match the AES version-0 parameters. Unlike SMSS, no transform is sent.
  EXPECT_EQ(request.get("hashAlgorithm"), "SHA1");
  EXPECT_EQ(request.getInt("iterations"), 1500);
  EXPECT_EQ(request.getBinary("binaryIn"), blocks);
  EXPECT_FALSE(request.contains("transform"));
}

TEST_F(DecryptExTest, AesSessionKeyChecksThePadding) {
  using namespace std::string_literals;
  // The name "#" selects the session key, which the vault sees as "SECURITYMGRSESS#1".
  const std::string value = Tagged("{#-AES:0}", Sequence(8 + 16, 1));
  vault_.On("decipherWithDerivedKey", FakeKeyVault::Plain("xyxy\0pw"s));
  EXPECT_EQ(manager_.DecryptEx(value, nullptr), "pw");
  EXPECT_EQ(vault_.Calls()[0].request.get("name"), "SECURITYMGRSESS#1");

  // On replaces the earlier handler, since handlers are kept by operation name. The bad padding
  // message then reaches the caller as the exception text.
  vault_.On("decipherWithDerivedKey", FakeKeyVault::Plain("xyzw\0pw"s));
  EXPECT_EQ(Failure(value), "Bad padding. Wrong key?");
}

TEST_F(DecryptExTest, AesVaultErrorIsLoggedButUnexecutedCallIsNot) {
  const std::string value = Tagged("{mykey-AES:0}", Sequence(8 + 16, 1));
  // A handled call whose reply carries an error is logged by the AES scheme with the key name and
  // the vault's text.
  vault_.On("decipherWithDerivedKey", FakeKeyVault::Error(404, "no such key"));
  EXPECT_EQ(Failure(value), kFailed);
  EXPECT_EQ(testing::LevelOfLine(
                log_, "CipherScheme_AES::decipher(): Cannot decipher data with mykey: no such key"),
            "ERROR");

  // A fresh capture keeps the first half's log lines out of the checks below.
  testing::LogCapture log;
  vault_.On("decipherWithDerivedKey", [](const CORE::PropertyBag&, CORE::PropertyBag&) {
    return false;  // not handled
  });
  EXPECT_EQ(Failure(value), kFailed);
  // For a call the vault does not handle, the AES scheme logs nothing of its own; only the vault
  // call's "could not be executed" line appears.
  EXPECT_FALSE(log.Contains("Cannot decipher data")) << log.Text();
  EXPECT_TRUE(log.Contains("KeyVault call 'decipherWithDerivedKey' could not be executed"));
}

// ---- "SMSS" ----

// Version 1: version byte, IV length, IV, cipher bytes.
Bytes SmssData(const Bytes& iv, const Bytes& cipher) {
  // With a 16-byte IV and 16 cipher bytes this gives 34 bytes. The cast keeps only the low byte of
  // an IV length above 255.
  return Join({{1, static_cast<uint8_t>(iv.size())}, iv, cipher});
}

TEST_F(DecryptExTest, SmssLatestVersionThenDerivedKeyWithTheIv) {
  const Bytes iv = Sequence(16, 0xA0);
  const Bytes cipher = Sequence(16, 0x10);
  // Tag version 0 makes SMSS ask "latest" first. The answer 3 turns the vault key name into
  // "mykey#3".
  vault_.On("latest", FakeKeyVault::Generations({{"mykey", 3}}));
  vault_.On("decipherWithDerivedKey", FakeKeyVault::Plain("secret"));
  EXPECT_EQ(manager_.DecryptEx(Tagged("{mykey-SMSS:0}", SmssData(iv, cipher)), nullptr), "secret");

  EXPECT_EQ(vault_.Operations(), (std::vector<std::string>{"latest", "decipherWithDerivedKey"}));
  const CORE::PropertyBag request = vault_.Requests("decipherWithDerivedKey").at(0);
  EXPECT_EQ(request.get("name"), "mykey#3");
  // The IV travels twice: as KP_IV in the transform, and as the derivation salt.
  EXPECT_EQ(request.getBag("transform").getBinary("KP_IV"), iv);
  EXPECT_EQ(request.getBinary("salt"), iv);
  EXPECT_EQ(request.get("hashAlgorithm"), "SHA256");
  // SHA256 and 3501 iterations are the SMSS version-1 parameters.
  EXPECT_EQ(request.getInt("iterations"), 3501);
  EXPECT_EQ(request.getBinary("binaryIn"), cipher);
}

TEST_F(DecryptExTest, SmssKeyVersionIsLookedUpAndSharedGroupTried) {
  const std::string data = CORE::corestring::base64Encode(SmssData(Sequence(16, 1), Bytes(16)));
  struct Case {
    const char* tag;
    std::map<std::string, int> known;  // vault key name -> latest generation
    std::vector<std::string> lookups;  // "operation name", in order
    const char* deciphered_with;       // null: deciphering fails before the vault is asked
  };
  // An explicit tag version is checked with "exist" on "name#version", and version 0 asks
  // "latest". When a lookup fails, the same lookup is tried once more with "SHARED##" in front of
  // the name. A name that already holds "##" gets no such retry. When no key is found, the scheme
  // logs the "Cannot decipher data" line and never asks the vault to decipher.
  const Case cases[] = {
      {"{mykey-SMSS:2}", {{"mykey#2", 2}}, {"exist mykey#2"}, "mykey#2"},
      {"{mykey-SMSS:0}",
       {{"SHARED##mykey", 4}},
       {"latest mykey", "latest SHARED##mykey"},
       "SHARED##mykey#4"},
      {"{mykey-SMSS:2}",
       {{"SHARED##mykey#2", 2}},
       {"exist mykey#2", "exist SHARED##mykey#2"},
       "SHARED##mykey#2"},
      {"{mykey-SMSS:0}", {}, {"latest mykey", "latest SHARED##mykey"}, nullptr},
      {"{grp##mykey-SMSS:0}", {{"SHARED##mykey", 4}}, {"latest grp##mykey"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    testing::LogCapture log;
    FakeKeyVault& vault = vault_;
    // Reset drops the previous case's handlers and recorded calls.
    vault.Reset();
    vault.On("latest", FakeKeyVault::Generations(c.known));
    vault.On("exist", FakeKeyVault::Generations(c.known));
    vault.On("decipherWithDerivedKey", FakeKeyVault::Plain("pw"));
    const std::string outcome = Failure(c.tag + data);

    std::vector<std::string> lookups;
    // Every call other than the decipher is collected as "operation name", in call order.
    for (const auto& call : vault.Calls()) {
      if (call.operation != "decipherWithDerivedKey") {
        lookups.push_back(call.operation + " " + call.request.get("name"));
      }
    }
    EXPECT_EQ(lookups, c.lookups);
    const std::vector<CORE::PropertyBag> deciphers = vault.Requests("decipherWithDerivedKey");
    if (c.deciphered_with == nullptr) {
      EXPECT_EQ(outcome, kFailed);
      EXPECT_TRUE(deciphers.empty());
      EXPECT_TRUE(log.Contains("CipherScheme_SMSS::decipher(): Cannot decipher data with "))
          << log.Text();
    } else {
      EXPECT_EQ(outcome, "no exception: pw");
      ASSERT_EQ(deciphers.size(), 1u);
      EXPECT_EQ(deciphers[0].get("name"), c.deciphered_with);
    }
  }
}

TEST_F(DecryptExTest, SmssIvLongerThanTheDataIsRefused) {
  vault_.On("latest", FakeKeyVault::Generations({{"mykey", 1}}));
  // The header is 2 bytes and the IV is claimed to be 40, so at least 2 + 40 + one 16-byte block =
  // 58 bytes are needed. The data has 2 + 18 = 20.
  const Bytes data = Join({{1, 40}, Sequence(18, 1)});
  EXPECT_EQ(Failure(Tagged("{mykey-SMSS:0}", data)), kFailed);
  EXPECT_EQ(testing::LevelOfLine(log_,
                                 "CipherScheme_SMSS::decipher(): Cannot decrypt cipher text with "
                                 "SMSS scheme 1: meta invalid or data truncated (min=58 act=20)"),
            "ERROR");
  // The length check refuses the data before any decipher request is sent.
  EXPECT_TRUE(vault_.Requests("decipherWithDerivedKey").empty());
}

TEST_F(DecryptExTest, BusyVaultIsAskedThirtyTimesThenTheDecipherFailsQuietly) {
  vault_.On("latest", FakeKeyVault::Error(kKvErrorBusy, "store busy"));
  const std::string value = Tagged("{mykey-SMSS:0}", SmssData(Sequence(16, 1), Bytes(16)));
  EXPECT_EQ(Failure(value), kFailed);
  // A busy vault is asked kKvMaxAttempts times, 30 in all; the 1 ms wait from SetUp keeps this
  // fast.
  EXPECT_EQ(vault_.Requests("latest").size(), 30u);  // no "SHARED" look-up after a busy vault
  // The give-up is logged once, and the SMSS scheme adds no "Cannot decipher data" line of its
  // own.
  EXPECT_EQ(log_.Count("could not be executed: store busy"), 1u);
  EXPECT_FALSE(log_.Contains("Cannot decipher data")) << log_.Text();
}

TEST_F(DecryptExTest, SmssAsksTheVaultWhetherAKeyIsShared) {
  // Only the exact name "SHARED##mykey#2" is reported as shared.
  vault_.On("isShared", [](const CORE::PropertyBag& request, CORE::PropertyBag& reply) {
    reply.setBool("shared", request.get("name") == "SHARED##mykey#2");
    return true;
  });
  CipherScheme_SMSS smss;
  Key shared;
  // parseTag accepts a tag with no closing brace and no data after it.
  ASSERT_TRUE(shared.parseTag("{SHARED##mykey#2-SMSS:0"));
  Key own;
  ASSERT_TRUE(own.parseTag("{mykey-SMSS:0"));
  EXPECT_TRUE(smss.isShared(shared));
  EXPECT_FALSE(smss.isShared(own));
}

// ---- "LSEK" ----

TEST_F(DecryptExTest, LsekCreatesMissingKeysBeforeDeciphering) {
  struct Case {
    const char* name;
    std::map<std::string, int> known;
    std::vector<std::string> operations;
    std::vector<const char*> log_lines;
  };
  // For the master, the context and the cipher key, in that order, LSEK asks "latest" and creates
  // the key only when it is missing. A generation of 0 or below is treated as invalid: a WARN line
  // is logged and the key is created again. In the third case the cipher key already has
  // generation 3, so no deriveKey call is made.
  const Case cases[] = {
      {"all present",
       {{"local master encryption key", 1},
        {"local storage context", 2},
        {"local storage cipher key", 3}},
       {"latest", "latest", "latest", "decipher"},
       {}},
      {"none present",
       {},
       {"latest", "addMaster", "latest", "addContext", "latest", "deriveKey", "decipher"},
       {}},
      {"invalid master and context",
       {{"local master encryption key", 0},
        {"local storage context", -1},
        {"local storage cipher key", 3}},
       {"latest", "addMaster", "latest", "addContext", "latest", "decipher"},
       {"CipherScheme_LSEK::init(): Skipping invalid master: local master encryption key#0",
        "CipherScheme_LSEK::init(): Skipping invalid context: local storage context#-1"}},
  };
  const Bytes data = Sequence(20, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    FakeKeyVault& vault = vault_;
    vault.Reset();
    vault.On("latest", FakeKeyVault::Generations(c.known));
    for (const char* create : {"addMaster", "addContext", "deriveKey"}) {
      // Every create operation answers generation 1, so creation always succeeds here.
      vault.On(create, FakeKeyVault::Gen(1));
    }
    vault.On("decipher", FakeKeyVault::Plain("secret"));
    EXPECT_EQ(manager_.DecryptEx(Tagged("{encipher-LSEK:0}", data), nullptr), "secret");
    EXPECT_EQ(vault.Operations(), c.operations);
    for (const char* line : c.log_lines) EXPECT_EQ(testing::LevelOfLine(log, line), "WARN");

    const CORE::PropertyBag decipher = vault.Requests("decipher").at(0);
    // With tag version 0, the decipher uses the bare cipher key name and passes the data
    // unchanged, with no salt or IV split off.
    EXPECT_EQ(decipher.get("name"), "local storage cipher key");
    EXPECT_EQ(decipher.getBinary("binaryIn"), data);
    for (const CORE::PropertyBag& derive : vault.Requests("deriveKey")) {
      EXPECT_EQ(derive.get("name"), "local storage cipher key");
      // Derivation names the master and the context it builds the cipher key from.
      EXPECT_EQ(derive.get("master"), "local master encryption key");
      EXPECT_EQ(derive.get("context"), "local storage context");
    }
    for (const CORE::PropertyBag& add : vault.Requests("addMaster")) {
      EXPECT_EQ(add.get("name"), "local master encryption key");
    }
    for (const CORE::PropertyBag& add : vault.Requests("addContext")) {
      EXPECT_EQ(add.get("name"), "local storage context");
    }
  }
}

TEST_F(DecryptExTest, LsekFailsWhenItsKeysCannotBeMade) {
  struct Case {
    const char* name;
    bool latest_handled;
    std::vector<std::string> operations;
    const char* log_line;
  };
  // When "latest" is not handled, LSEK stops after that single call. When addMaster is refused, it
  // stops before creating the context, and the ERROR line carries the vault's text.
  const Case cases[] = {
      {"no vault answer", false, {"latest"}, nullptr},
      {"master refused",
       true,
       {"latest", "addMaster"},
       "CipherScheme_LSEK::init(): Cannot create local master encryption key: read only"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    FakeKeyVault& vault = vault_;
    vault.Reset();
    if (c.latest_handled) vault.On("latest", FakeKeyVault::Generations({}));
    vault.On("addMaster", FakeKeyVault::Error(403, "read only"));
    EXPECT_EQ(Failure(Tagged("{encipher-LSEK:0}", Sequence(16, 1))), kFailed);
    EXPECT_EQ(vault.Operations(), c.operations);
    if (c.log_line != nullptr) {
      EXPECT_EQ(testing::LevelOfLine(log, c.log_line), "ERROR") << log.Text();
    }
  }
}

TEST_F(DecryptExTest, LsekTagVersionNamesTheCipherKeyVersion) {
  // Every "latest" answers generation 1, so no key is created before the decipher.
  vault_.On("latest", FakeKeyVault::Gen(1));
  vault_.On("decipher", FakeKeyVault::Error(422, "bad tag"));
  EXPECT_EQ(Failure(Tagged("{encipher-LSEK:2}", Sequence(16, 1))), kFailed);
  // Tag version 2 selects "local storage cipher key#2".
  EXPECT_EQ(vault_.Requests("decipher").at(0).get("name"), "local storage cipher key#2");
  EXPECT_EQ(testing::LevelOfLine(log_,
                                 "CipherScheme_LSEK::decipher(): Cannot decipher data with local "
                                 "storage cipher key#2: bad tag"),
            "ERROR");
}

}  // namespace
}  // namespace xmlapi
