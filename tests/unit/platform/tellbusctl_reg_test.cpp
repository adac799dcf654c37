// tellbusctl reg ... end to end: the real binary on a fresh state directory.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using ::testing::HasSubstr;

// Standard output and standard error are kept apart here, unlike the other tool tests.
struct Result {
  int exit_code;
  std::string out;
  std::string err;
};

class TellbusctlRegTest : public ::testing::Test {
 protected:
  // mkdtemp replaces XXXXXX in `name` and returns that buffer. Its text is copied into dir_, which
  // the destructor removes.
  TellbusctlRegTest() {
    char name[] = "/tmp/tellbusctl_reg_test.XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~TellbusctlRegTest() override { std::filesystem::remove_all(dir_); }

  // Wraps an argument in single quotes for the shell. Each ' becomes '\'' (close, escaped quote,
  // reopen), so it's becomes 'it'\''s'.
  static std::string Quote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  // Runs tellbusctl --state-dir DIR/state ARGS.
  Result Run(const std::vector<std::string>& args) {
    std::string command = XMLAPI_BIN_DIR "/tellbusctl --state-dir " + Quote(dir_ + "/state");
    for (const std::string& a : args) command += " " + Quote(a);
    command += " 2>" + Quote(dir_ + "/err");
    Result result{-1, "", ""};
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    // Reads until fread returns 0, which happens at end of output.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.out.append(buffer, n);
    int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(dir_ + "/err");
    result.err.assign(std::istreambuf_iterator<char>(err), {});
    return result;
  }

  std::string dir_;
};

// Steps run in order on one state directory, and later steps depend on what earlier ones set or
// deleted. An empty expected string always matches, because every text contains "".
TEST_F(TellbusctlRegTest, CommandsAnswerWithTheirExitCodesAndOutput) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // a part of standard output ("" for none expected)
    const char* err;  // a part of standard error
  } kSteps[] = {
      {{"reg", "set", "HKLM\\Software\\T", "Text", "a \"b\""}, 0, "", ""},
      {{"reg", "set", "HKLM\\Software\\T", "N", "0x10", "--type", "dword"}, 0, "", ""},
      {{"reg", "set", "HKLM\\Software\\T", "Q", "--type", "qword", "18446744073709551615"},
       0,
       "",
       ""},
      {{"reg", "set", "HKLM\\Software\\T", "M", "one", "two", "--type", "multi_sz"}, 0, "", ""},
      {{"reg", "set", "HKLM\\Software\\T", "B", "0a,ff", "--type", "binary"}, 0, "", ""},
      {{"reg", "set", "HKLM\\Software\\T\\Sub", "", "%x%", "--type", "expand_sz"}, 0, "", ""},
      {{"reg", "query", "hklm\\software\\t", "text"}, 0, "Text    REG_SZ    a \"b\"", ""},
      {{"reg", "query", "HKLM\\Software\\T"}, 0, "N    REG_DWORD    0x10", ""},
      {{"reg", "query", "HKLM\\Software\\T"}, 0, "M    REG_MULTI_SZ    one\\0two", ""},
      {{"reg", "query", "HKLM\\Software\\T"}, 0, "Q    REG_QWORD    0xffffffffffffffff", ""},
      {{"reg", "query", "HKLM\\Software\\T"}, 0, "B    REG_BINARY    0AFF", ""},
      {{"reg", "query", "HKLM\\Software\\T"}, 0, "\nHKEY_LOCAL_MACHINE\\Software\\T\\Sub\n", ""},
      {{"reg", "export", "HKLM\\Software\\T\\Sub"}, 0, "@=hex(2):25,00,78,00,25,00,00,00", ""},
      {{"reg", "delete", "HKLM\\Software\\T", "N"}, 0, "", ""},
      {{"reg", "query", "HKLM\\Software\\T", "N"}, 1, "", "cannot find"},
      {{"reg", "delete", "HKLM\\Software\\T"}, 0, "", ""},
      {{"reg", "query", "HKLM\\Software\\T"}, 1, "", "cannot find"},
      {{"reg", "delete", "HKLM\\Software\\T"}, 1, "", "reg delete HKLM\\Software\\T"},
      {{"reg", "import", "/nonexistent.reg"}, 1, "", "/nonexistent.reg"},
      {{"reg", "set", "HKLM\\K", "v", "4294967296", "--type", "dword"}, 2, "", "DATA"},
      {{"reg", "set", "HKLM\\K", "v", "abc", "--type", "binary"}, 2, "", "DATA"},
      {{"reg", "set", "HKLM\\K", "v", "x", "--type", "float"}, 2, "", "--type"},
      {{"reg", "set", "HKLM\\K", "v", "a", "b"}, 2, "", "DATA"},
      {{"reg", "query"}, 2, "", "wrong number of arguments"},
      {{"reg", "frobnicate"}, 2, "", "unknown command"},
      {{"nosuchgroup"}, 2, "", "unknown command group"},
      {{}, 2, "", "missing command group"},
  };
  // `shown` rebuilds the command so a failing step can be identified in the message.
  for (const auto& step : kSteps) {
    std::string shown;
    for (const std::string& a : step.args) shown += a + " ";
    Result r = Run(step.args);
    // Exit code 2 marks bad usage, such as 4294967296 (2^32), which is one past the largest dword.
    // Exit code 1 marks a failure, such as querying or deleting what is gone.
    EXPECT_EQ(step.exit_code, r.exit_code) << shown << "\n" << r.err;
    EXPECT_THAT(r.out, HasSubstr(step.out)) << shown;
    EXPECT_THAT(r.err, HasSubstr(step.err)) << shown;
  }
}

TEST_F(TellbusctlRegTest, ExportedTextImportsIntoAnotherStateDirectory) {
  // The input uses the HKLM short form and lists "s" before "d".
  std::ofstream(dir_ + "/in.reg") << "Windows Registry Editor Version 5.00\n\n"
                                     "[HKLM\\Software\\R]\n\"s\"=\"x\"\n\"d\"=dword:00000007\n";
  ASSERT_EQ(0, Run({"reg", "import", dir_ + "/in.reg"}).exit_code);
  Result exported = Run({"reg", "export"});
  ASSERT_EQ(0, exported.exit_code);
  // The export spells out HKEY_LOCAL_MACHINE, and "d" comes before "s" in the exported text.
  EXPECT_THAT(exported.out, HasSubstr("[HKEY_LOCAL_MACHINE\\Software\\R]\n\"d\"=dword:00000007\n"
                                      "\"s\"=\"x\"\n"));
  std::ofstream(dir_ + "/out.reg") << exported.out;
  // The state is removed, so the second import goes into a fresh database. The export after it
  // must match the first export byte for byte.
  std::filesystem::remove_all(dir_ + "/state");
  ASSERT_EQ(0, Run({"reg", "import", dir_ + "/out.reg"}).exit_code);
  EXPECT_EQ(exported.out, Run({"reg", "export"}).out);

  std::ofstream(dir_ + "/bad.reg")
      << "Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=dword:zz\n";
  Result bad = Run({"reg", "import", dir_ + "/bad.reg"});
  EXPECT_EQ(1, bad.exit_code);
  EXPECT_THAT(bad.err, HasSubstr("bad.reg:3: bad dword"));
}

TEST_F(TellbusctlRegTest, AStateFileThatIsNotADatabaseIsAFailure) {
  std::filesystem::create_directories(dir_ + "/state");
  // The state file exists but holds plain text, so opening it must fail with exit 1 rather than
  // start over.
  std::ofstream(dir_ + "/state/state.db") << "not a database";
  Result r = Run({"reg", "export"});
  EXPECT_EQ(1, r.exit_code);
  EXPECT_THAT(r.err, HasSubstr("is not a SQLite database"));
}

}  // namespace
