// Values written by "tellbusctl keyvault encrypt", and by the schemes themselves, read back through
// the key vault installed in this process on the same state directory, as the daemon runs it.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "../common/log_capture.h"
#include "tellbus/key_vault.h"
#include "tellbus/tellbus.h"
#include "xmlapi/protect/cipher_scheme.h"
#include "xmlapi/protect/security_manager.h"

namespace xmlapi {
namespace {

// Result of one tellbusctl run; exit_code is -1 when popen fails or when the process did not end
// through a normal exit.
struct CtlRun {
  int exit_code;
  std::string out;  // standard output without its final newline
};

// Wraps a word in single quotes for the shell; each single quote inside becomes '\'' (close,
// escaped quote, reopen), so it's becomes 'it'\''s' and an empty word becomes ''.
std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class RoundTripTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the writable buffer itself, so pattern then holds the created
  // directory; the vault is installed on it so the in-process manager and each tellbusctl run
  // share the same state.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "protect_rt_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_TRUE(CORE::InstallKeyVault(dir_));
  }
  // The vault is removed before its directory is deleted.
  void TearDown() override {
    CORE::RemoveKeyVault();
    std::filesystem::remove_all(dir_);
  }

  // Runs tellbusctl keyvault with `args`.
  CtlRun Ctl(std::initializer_list<std::string> args) {
    // Only standard output is read through the pipe; anything the tool writes to standard error is
    // not part of out.
    std::string command =
        std::string(XMLAPI_BIN_DIR) + "/tellbusctl --state-dir " + Quote(dir_) + " keyvault";
    for (const std::string& arg : args) command += " " + Quote(arg);
    // The deleter closes the pipe on an early return; release() below hands it to a single
    // explicit pclose so its exit status can be kept.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {-1, "popen failed"};
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
    const int status = pclose(pipe.release());
    // Only one final newline is dropped, so output that ends in a blank line keeps the rest.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }

  // A nonzero exit is a non-fatal failure tagged with the name or tag; the output is still
  // returned for the caller's own checks.
  std::string Encrypt(const std::string& name_or_tag, const std::string& text) {
    const CtlRun run = Ctl({"encrypt", name_or_tag, text});
    EXPECT_EQ(run.exit_code, 0) << name_or_tag;
    return run.out;
  }

  // Declared before manager_, so the capture is in place before the manager is constructed.
  testing::LogCapture log_;
  std::string dir_;
  SecurityManager manager_;
};

TEST_F(RoundTripTest, EverySchemeReadsBackWhatTheWriterWrote) {
  // Each tag below is written by the tool and must decrypt in this process; the second text is
  // non-ASCII and spans several 16-byte blocks.
  ASSERT_EQ(Ctl({"add", "mykey"}).exit_code, 0);
  const std::string texts[] = {"secret", "pässwörd with a longer text of more than two blocks"};
  for (const char* name_or_tag :
       {"{mykey-AES:0}", "{-AES:0}", "{SSO-AES:0}", "{mykey-SMSS:1}", "{encipher-LSEK:0}"}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(name_or_tag) + " " + text);
      const std::string value = Encrypt(name_or_tag, text);
      ASSERT_EQ(value.front(), '{') << value;
      EXPECT_EQ(manager_.DecryptEx(value, nullptr), text) << value << "\n" << log_.Text();
    }
  }
}

// The key lives under the group SHARED; the written tag must keep the group, yet a tag naming only
// team and version 0 must still reach it.
TEST_F(RoundTripTest, SmssKeyOfTheSharedGroupIsFoundWithoutItsGroup) {
  ASSERT_EQ(Ctl({"add", "SHARED##team"}).exit_code, 0);
  const std::string value = Encrypt("{SHARED##team-SMSS:1}", "secret");
  ASSERT_EQ(value.rfind("{SHARED##team-SMSS:1}", 0), 0u) << value;
  // The cipher text after the first '}' is moved behind the new tag unchanged.
  const std::string without_group = "{team-SMSS:0}" + value.substr(value.find('}') + 1);
  EXPECT_EQ(manager_.DecryptEx(without_group, nullptr), "secret") << log_.Text();
}

TEST_F(RoundTripTest, WrongKeyIsRefused) {
  ASSERT_EQ(Ctl({"add", "mykey"}).exit_code, 0);
  ASSERT_EQ(Ctl({"add", "other"}).exit_code, 0);
  // The value is discarded; the call only runs before the cases so that the session key read by
  // "{#-AES:0}" below is in the vault.
  Encrypt("{-AES:0}", "makes the session key");
  struct Case {
    const char* write_with;
    const char* read_as;
    const char* message;
  };
  // Each case writes with one key and reads the same cipher text as another: a different key, or
  // the right key with version 7, which was never added; messages are compared exactly.
  const Case cases[] = {
      // The session key's padding shows the wrong key.
      {"{mykey-AES:0}", "{#-AES:0}", "Bad padding. Wrong key?"},
      {"{mykey-SMSS:1}", "{other-SMSS:0}", "Cannot decrypt: Cipher scheme decryption failed."},
      {"{mykey-SMSS:1}", "{mykey-SMSS:7}", "Cannot decrypt: Cipher scheme decryption failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.write_with);
    const std::string value = Encrypt(c.write_with, "secret");
    const std::string moved = c.read_as + value.substr(value.find('}') + 1);
    // Success is a failure here; only SecurityException is caught, so any other exception also
    // fails the test.
    try {
      const std::string plain = manager_.DecryptEx(moved, nullptr);
      ADD_FAILURE() << "deciphered as " << plain;
    } catch (const SecurityException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// A parse failure is reported but not fatal; the key is returned either way.
Key KeyOf(const std::string& tag) {
  Key key;
  EXPECT_TRUE(key.parseTag(tag)) << tag;
  return key;
}

// What a scheme writes, the reader reads back, also once every key has a newer version.
TEST_F(RoundTripTest, EverySchemeReadsBackWhatItWrote) {
  // The session key is added with version 1 explicitly, since a "#" tag reads the session key as
  // version 1.
  for (const char* name : {"mykey", "SECURITYMGRSSO", "SHARED##team"}) {
    ASSERT_EQ(Ctl({"add", name}).exit_code, 0);
  }
  ASSERT_EQ(Ctl({"add", "SECURITYMGRSESS", "--version", "1"}).exit_code, 0);
  // Lengths cover empty, 15 bytes (one short of a 16-byte block) and several blocks.
  const std::string texts[] = {"", "secret", "fifteen letters",
                               "pässwörd with a longer text of more than two blocks"};
  std::vector<std::pair<std::string, std::string>> written;  // value, text
  // The tags lack their closing brace, the form parseTag takes; createTag below adds it back.
  for (const char* tag : {"{mykey-AES:0", "{#-AES:0", "{SSO-AES:0", "{mykey-SMSS:0", "{team-SMSS:0",
                          "{encipher-LSEK:0"}) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(tag) + " '" + text + "'");
      Key key = KeyOf(tag);
      std::string cipher_text;
      // encipher updates key, so createTag names the version the text was written with.
      ASSERT_TRUE(CreateCipherScheme(key.scheme)->encipher(key, text, cipher_text)) << log_.Text();
      written.emplace_back(key.createTag() + cipher_text, text);
      EXPECT_EQ(manager_.DecryptEx(written.back().first, nullptr), text) << log_.Text();
    }
  }
  // Adding each name again makes a newer version; the earlier values must still decrypt because
  // their tags pin the old versions.
  for (const char* name : {"mykey", "SECURITYMGRSESS", "SECURITYMGRSSO", "SHARED##team"}) {
    ASSERT_EQ(Ctl({"add", name}).exit_code, 0);
  }
  // The vault is asked directly to derive the local storage cipher key from the master and context
  // keys after the new versions exist; only that the call is handled is checked.
  CORE::PropertyBag derive;
  derive.add("name", "local storage cipher key");
  derive.add("master", "local master encryption key");
  derive.add("context", "local storage context");
  CORE::PropertyBag reply;
  ASSERT_EQ(CORE::KeyVaultCall("deriveKey", derive, reply, {}, nullptr), CORE::kRespHandled);
  for (const auto& [value, text] : written) {
    SCOPED_TRACE(value);
    EXPECT_EQ(manager_.DecryptEx(value, nullptr), text) << log_.Text();
  }
}

// The kept bytes include 0 and 0xFF, so the stored item must round-trip as binary, not as text.
TEST_F(RoundTripTest, LsekKeepsDataInTheVault) {
  const CipherSchemePtr lsek = CreateCipherScheme("LSEK");
  Key key = KeyOf("{data-LSEK:0");
  const std::vector<uint8_t> kept = {0, 1, 2, 'x', 0xFF};
  ASSERT_TRUE(lsek->putdata(key, "settings", kept)) << log_.Text();
  WipedBytes read;
  ASSERT_TRUE(lsek->getdata(key, "settings", read)) << log_.Text();
  EXPECT_EQ(read.bytes, kept);

  // After removal, getdata fails, leaves its output empty and logs a line; only the line's prefix
  // is checked, as the vault's reason follows it.
  ASSERT_TRUE(lsek->rmdata(key, "settings"));
  WipedBytes gone;
  EXPECT_FALSE(lsek->getdata(key, "settings", gone));
  EXPECT_TRUE(gone.bytes.empty());
  EXPECT_TRUE(log_.Contains("CipherScheme_LSEK::getdata(): Cannot read data kept as settings: "))
      << log_.Text();
}

}  // namespace
}  // namespace xmlapi
