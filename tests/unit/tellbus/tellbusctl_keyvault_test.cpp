// tellbusctl keyvault ... runs as a separate process on a state directory whose vault this
// process holds open, as the daemon would; what it writes is read back here the way the
// sign-in side reads key-tagged texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "key_vault_test_env.h"
#include "tellbus/corestring.h"

namespace CORE::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// exit_code is -1 when the process did not exit normally or could not be started; out holds
// standard output and error merged.
struct Result {
  int exit_code;
  std::string out;
};

std::string ShellQuote(const std::string& word) {
  std::string quoted = "'";
  // Each single quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The parts of a tag: split at its separators, quoted text kept whole, empty parts dropped.
std::vector<std::string> TagParts(const std::string& tag) {
  std::vector<std::string> parts;
  std::string part;
  for (size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    // Text between a quote and its matching quote joins the current part without the quotes,
    // separators inside it included.
    if (c == '"' || c == '\'') {
      const size_t close = tag.find(c, i + 1);
      part += tag.substr(i + 1, close - i - 1);
      i = close;
    } else if (std::string_view("{}:-=").find(c) != std::string_view::npos) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A key named by a tag, and its vault key name.
struct TagKey {
  std::string group;
  std::string name;
  int version = 0;
  std::string scheme;

  std::string VaultName() const {
    // An AES key ignores the group: its base name is replaced by SECURITYMGRSSO for SSO,
    // SECURITYMGRSESS for the empty name, or else the plain name.
    std::string base = group.empty() ? name : group + "##" + name;
    if (scheme == "AES")
      base = name == "SSO" ? "SECURITYMGRSSO" : name.empty() ? "SECURITYMGRSESS" : name;
    if (scheme == "LSEK") base = "local storage cipher key";
    // A version of 0 adds no suffix. Group SHARED, name team and version 1 give "SHARED##team#1".
    return version ? base + "#" + std::to_string(version) : base;
  }
};

std::optional<TagKey> ParseTag(const std::string& tag) {
  std::vector<std::string> parts = TagParts(tag);
  if (parts.size() != 3) return std::nullopt;
  // Parts arrive in the order name, scheme, version.
  TagKey key{"", parts[0], std::stoi(parts[2]), parts[1]};
  if (size_t groups = key.name.find("##"); groups != std::string::npos) {
    key.group = key.name.substr(0, groups);
    key.name = key.name.substr(groups + 2);
  }
  // A "#" name stands for the session key: the name is emptied and the version forced to 1.
  if (key.name == "#") {
    key.name.clear();
    key.version = 1;
  }
  return key;
}

std::optional<std::string> ReadAes(const TagKey& key, const Bytes& data) {
  // The data is an 8-byte salt followed by at least one whole 16-byte block. 40 bytes (8 + 32)
  // passes; 30 bytes does not.
  if (data.size() < 8 + 16 || (data.size() - 8) % 16 != 0) return std::nullopt;
  PropertyBag request = Request({{"hashAlgorithm", "SHA1"}});
  request.set("name", key.VaultName());
  request.setBinary("salt", Bytes(data.begin(), data.begin() + 8));
  request.setInt("iterations", 1500);
  // The key is derived with SHA1 over 1500 iterations using the salt.
  VaultAnswer answer =
      CallVault("decipherWithDerivedKey", request, Bytes(data.begin() + 8, data.end()));
  if (answer.resp_type != kRespHandled) return std::nullopt;
  const Bytes& plain = answer.output;
  auto zero = std::find(plain.begin(), plain.end(), 0);
  if (key.name.empty()) {  // the session key: padding "abab" before a zero byte
    if (zero == plain.end() || zero - plain.begin() < 4) return std::nullopt;
    // The four bytes before the zero must follow the pattern a b a b, such as 'x' 'y' 'x' 'y' 0.
    if (zero[-4] != zero[-2] || zero[-3] != zero[-1]) return std::nullopt;
  }
  // With no zero byte, or one only at the very end, the whole output is the text; otherwise the
  // text is what follows the first zero.
  if (zero == plain.end() || zero + 1 == plain.end()) return ToText(plain);
  return ToText(Bytes(zero + 1, plain.end()));
}

std::optional<std::string> ReadSmss(const TagKey& key, const Bytes& data) {
  // Layout: byte 0 is 1, byte 1 is the IV length L, then L IV bytes and at least 16 bytes of
  // ciphertext. With L = 16, at least 34 bytes are needed.
  if (data.size() < 16 || data[0] != 1 || data.size() < 16 + 2u + data[1]) return std::nullopt;
  const Bytes iv(data.begin() + 2, data.begin() + 2 + data[1]);
  // A versioned name must exist as written; an unversioned one must have a latest version.
  const char* lookup = key.version ? "exist" : "latest";
  if (CallVault(lookup, Request({{"name", key.VaultName().c_str()}})).resp_type != kRespHandled) {
    return std::nullopt;  // the groupless name of a shared key is never written
  }
  PropertyBag transform;
  // The same IV serves as the transform's KP_IV and as the salt for SHA256 derivation over 3501
  // iterations.
  transform.setBinary("KP_IV", iv);
  PropertyBag request = Request({{"hashAlgorithm", "SHA256"}});
  request.set("name", key.VaultName());
  request.setBag("transform", transform);
  request.setBinary("salt", iv);
  request.setInt("iterations", 3501);
  VaultAnswer answer =
      CallVault("decipherWithDerivedKey", request, Bytes(data.begin() + 2 + iv.size(), data.end()));
  if (answer.resp_type != kRespHandled) return std::nullopt;
  return ToText(answer.output);
}

std::optional<std::string> ReadLsek(const TagKey& key, const Bytes& data) {
  if (data.size() < 16) return std::nullopt;
  // The whole data is the ciphertext, with no header, for the named key.
  VaultAnswer answer = CallVault("decipher", Request({{"name", key.VaultName().c_str()}}), data);
  if (answer.resp_type != kRespHandled) return std::nullopt;
  return ToText(answer.output);
}

// Reads a key-tagged text back through the vault; nullopt when it does not read.
std::optional<std::string> ReadTagged(const std::string& tagged) {
  const size_t dash = tagged.find('-');
  // The tag runs from '{' to the first '}' after the first '-'. Base64 text follows that '}'.
  const size_t close = tagged.find('}', dash == std::string::npos ? 0 : dash);
  if (!tagged.starts_with("{") || dash == std::string::npos || close == std::string::npos) {
    return std::nullopt;
  }
  // The leading '{' stays in; TagParts drops it as a separator.
  std::optional<TagKey> key = ParseTag(tagged.substr(0, close));
  if (!key) return std::nullopt;
  const Bytes data = corestring(tagged.substr(close + 1)).base64Decode();
  if (key->scheme == "AES") return ReadAes(*key, data);
  if (key->scheme == "SMSS") return ReadSmss(*key, data);
  if (key->scheme == "LSEK") return ReadLsek(*key, data);
  return std::nullopt;
}

class TellbusctlKeyVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // Each test gets its own state directory with the vault installed and held open by this
    // process.
    ASSERT_TRUE(InstallKeyVault(dir_.path()));
  }
  void TearDown() override { RemoveKeyVault(); }

  // Runs tellbusctl with `args` (each one word), `input` on its standard input; standard error
  // is folded into the output.
  Result Run(const std::vector<std::string>& args, const std::string& input = "") {
    // printf %s writes the input with no newline added and no '%' expansion. The macro joins the
    // string literals before the quoted directory.
    std::string command = "printf %s " + ShellQuote(input) +
                          " | " XMLAPI_BIN_DIR "/tellbusctl --state-dir " + ShellQuote(dir_.path());
    for (const std::string& arg : args) command += " " + ShellQuote(arg);
    // 2>&1 folds standard error into the pipe, so error messages can be matched.
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    if (!pipe) return {-1, "popen failed"};
    std::string output;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    // release hands the stream to this pclose so the deleter does not close it a second time;
    // death by a signal reports -1.
    int status = pclose(pipe.release());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
  }

  // The one line tellbusctl printed, without its end.
  std::string Encrypt(const std::string& name_or_tag, const std::string& text) {
    Result result = Run({"keyvault", "encrypt", name_or_tag, text});
    // A failing run is recorded without stopping the test, and its output is still returned.
    EXPECT_EQ(result.exit_code, 0) << name_or_tag << ": " << result.out;
    if (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }

  TempDir dir_;
};

TEST_F(TellbusctlKeyVaultTest, AddPrintsTheNewVersion) {
  EXPECT_EQ(Run({"keyvault", "add", "mykey"}).out, "mykey#1\n");
  EXPECT_EQ(Run({"keyvault", "add", "MYKEY"}).out, "mykey#2\n");
  EXPECT_EQ(Run({"keyvault", "add", "SHARED##team", "--version", "4"}).out, "SHARED##team#4\n");
  // Added by another process, seen by this one's vault.
  EXPECT_EQ(CallVault("latest", Request({{"name", "mykey"}})).gen(), 2);
  EXPECT_EQ(CallVault("exist", Request({{"name", "SHARED##team#4"}})).gen(), 4);
}

TEST_F(TellbusctlKeyVaultTest, EncryptedTextsReadBack) {
  ASSERT_EQ(Run({"keyvault", "add", "mykey"}).exit_code, 0);
  ASSERT_EQ(Run({"keyvault", "add", "SHARED##team"}).exit_code, 0);
  struct Case {
    std::string name_or_tag;
    std::string tag;  // what the output starts with
  };
  const Case cases[] = {
      {"{mykey-AES:0}", "{mykey-AES:1}"},
      {"{-AES:0}", "{#-AES:1}"},  // the session key; "#" reads back as version 1
      {"", "{#-AES:1}"},
      {"{SSO-AES:0}", "{SSO-AES:1}"},
      {"SSO", "{SSO-AES:1}"},
      {"SSO#1", "{SSO-AES:1}"},  // the scheme follows from the name without its version
      {"{mykey-SMSS:1}", "{mykey-SMSS:1}"},
      {"{mykey-SMSS=1:0}", "{mykey-SMSS:1}"},
      {"mykey", "{mykey-SMSS:1}"},
      {"team", "{SHARED##team-SMSS:1}"},  // found in the shared group, as the reader would
      {"{encipher-LSEK:0}", "{encipher-LSEK:1}"},
      {"encipher", "{encipher-LSEK:1}"},
  };
  // Lengths around the AES padding: (length + 1) % 16 of 12, 13, 0 and 15.
  const std::string texts[] = {"x", "eleven char", "twelve chars", "fifteen chars..",
                               "pässwörd ✓ of some length 123"};
  // Every case is run with every text, 12 × 5 = 60 encryptions, each read back through this
  // process's vault.
  for (const Case& c : cases) {
    for (const std::string& text : texts) {
      const std::string tagged = Encrypt(c.name_or_tag, text);
      EXPECT_TRUE(tagged.starts_with(c.tag)) << c.name_or_tag << ": " << tagged;
      EXPECT_EQ(ReadTagged(tagged), text) << c.name_or_tag << ": " << tagged;
    }
  }
}

// Processes that start together on a new state directory share one master key, and their
// versions neither collide nor get lost.
TEST_F(TellbusctlKeyVaultTest, ConcurrentWritersShareTheStore) {
  // No vault is held in this process while the writers run, and "fresh" has never been used.
  RemoveKeyVault();
  const std::string fresh = dir_.File("fresh");
  const std::string add =
      XMLAPI_BIN_DIR "/tellbusctl --state-dir " + ShellQuote(fresh) + " keyvault add race 2>&1";
  // Four background loops of five adds each make 20 adds; wait keeps the pipe open until all of
  // them finish.
  const std::string loop = "(for i in 1 2 3 4 5; do " + add + "; done) & ";
  std::string command;
  for (int i = 0; i < 4; ++i) command += loop;
  command += "wait";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::set<std::string> lines;
  char line[256];
  while (fgets(line, sizeof line, pipe.get())) lines.insert(line);
  pipe.reset();

  std::set<std::string> expected;
  for (int version = 1; version <= 20; ++version) {
    expected.insert("race#" + std::to_string(version) + "\n");
  }
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(InstallKeyVault(fresh));
  for (int version = 1; version <= 20; ++version) {
    const std::string name = "race#" + std::to_string(version);
    // Enciphering with each version proves all 20 keys were stored under one master key that this
    // process can use.
    EXPECT_EQ(CallVault("encipher", Request({{"name", name.c_str()}}), ToBytes("x")).resp_type,
              kRespHandled)
        << name;
  }
}

TEST_F(TellbusctlKeyVaultTest, TagsKeepTheKeyVersionTheyWereWrittenWith) {
  ASSERT_EQ(Run({"keyvault", "add", "mykey"}).exit_code, 0);
  const std::string smss = Encrypt("mykey", "old secret");
  const std::string aes = Encrypt("{mykey-AES:0}", "old secret");
  ASSERT_EQ(Run({"keyvault", "add", "mykey"}).exit_code, 0);
  // Tags carry version 1, so both texts still read after version 2 is added.
  EXPECT_EQ(ReadTagged(smss), "old secret");
  EXPECT_EQ(ReadTagged(aes), "old secret");
  // A plain name takes the newest version, while an explicit AES version 1 stays at 1.
  EXPECT_THAT(Encrypt("mykey", "new"), MatchesRegex("\\{mykey-SMSS:2\\}.*"));
  EXPECT_THAT(Encrypt("{mykey-AES:1}", "new"), MatchesRegex("\\{mykey-AES:1\\}.*"));
}

TEST_F(TellbusctlKeyVaultTest, TextFromStandardInput) {
  // Only the first line is taken, without its "\r\n".
  Result result = Run({"keyvault", "encrypt", "SSO", "--text-stdin"}, "from stdin\r\nnot this\n");
  ASSERT_EQ(result.exit_code, 0) << result.out;
  result.out.pop_back();
  EXPECT_EQ(ReadTagged(result.out), "from stdin");
}

TEST_F(TellbusctlKeyVaultTest, RefusesWhatCannotBeWrittenOrRead) {
  ASSERT_EQ(Run({"keyvault", "add", "mykey"}).exit_code, 0);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {{"keyvault", "encrypt", "#", "x"}, 2, "ASKS texts need the client's session key"},
      {{"keyvault", "encrypt", "{k-ASKS=2:1}", "x"}, 2, "ASKS"},
      {{"keyvault", "encrypt", "data", "x"}, 2, "the key \"data\" is not for enciphering"},
      {{"keyvault", "encrypt", "{a-b-c-d-e}", "x"}, 2, "a tag is {NAME-SCHEME:VERSION}"},
      {{"keyvault", "encrypt", "{mykey-RSA:0}", "x"}, 2, "unknown cipher scheme \"RSA\""},
      {{"keyvault", "encrypt", "{mykey-SMSS:x}", "x"}, 2, "are numbers from 0"},
      {{"keyvault", "encrypt", "{mykey-SMSS=2:1}", "x"}, 2, "scheme parameter 2"},
      {{"keyvault", "encrypt", "{-AES:2}", "x"}, 2, "always read back as version 1"},
      {{"keyvault", "encrypt", "{mykey#2-SMSS:1}", "x"}, 2, "different versions"},
      {{"keyvault", "encrypt", "nokey", "x"}, 1, "no key nokey"},
      {{"keyvault", "encrypt", "{mykey-SMSS:3}", "x"}, 1, "no key mykey#3"},
      {{"keyvault", "encrypt", "SSO", ""}, 1, "an AES text cannot be empty"},
      {{"keyvault", "encrypt", "mykey"}, 2, "TEXT (or --text-stdin) expected"},
      {{"keyvault", "add"}, 2, "NAME [--version N] expected"},
      {{"keyvault", "add", "k", "--version", "0"}, 2, "NAME [--version N] expected"},
      {{"keyvault", "add", "mykey", "--version", "1"}, 1, "mykey#1 exists already"},
      {{"keyvault", "add", "k#0"}, 1, "bad version"},
      {{"keyvault", "rotate"}, 2, "unknown command rotate"},
  };
  for (const Case& c : cases) {
    Result result = Run(c.args);
    // The exit codes in the cases separate argument errors (2) from errors about the vault's
    // contents (1).
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back() << ": " << result.out;
    EXPECT_THAT(result.out, HasSubstr(c.message)) << c.args.back();
  }
  // No refused command may have changed the vault: mykey is still at version 1, and k was never
  // added.
  EXPECT_EQ(CallVault("latest", Request({{"name", "mykey"}})).gen(), 1);
  EXPECT_EQ(CallVault("latest", Request({{"name", "k"}})).error(), kKeyVaultErrNoKey);
}

}  // namespace
}  // namespace CORE::testing
