/*
 * Tests for the time zone mapping. ParseTimeZoneMapping turns the text of a properties-style file
 * into a map from identifier to name and collects the lines whose identifier is repeated. The
 * loader reads that file from the bin folder under the install path held in the registry. A
 * parameterised table and a random-input loop pin down the parser's rules. A fixture with an
 * in-memory registry and a private log file checks LoadTimeZoneMapping, TimeZoneMappingPath and
 * MapClientTimeZone together, and a last test parses the mapping file kept in the packaging
 * folder. The fixture resets the global mapping before and after each test, so no test sees
 * entries loaded by another.
 */
#include "xmlapi/support/time_zone_mapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/file_contents.h"
#include "platform/registry.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "xmlapi/support/time_zone_file.h"

namespace xmlapi {
namespace {

// One parser case: the input text, the map it must produce, and the lines it must report as
// duplicates.
struct ParseCase {
  const char* name;
  std::string text;
  TimeZoneMap expected;
  // Each later line whose identifier is already taken is reported as its text without the line
  // end; for example "A=Second\r\n" is reported as "A=Second".
  std::vector<std::string> duplicates;
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, ReadsTheEntries) {
  // The vector starts empty for each case, so the comparison checks exactly what one parse adds.
  std::vector<std::string> duplicates;
  EXPECT_EQ(ParseTimeZoneMapping(GetParam().text, &duplicates), GetParam().expected);
  EXPECT_EQ(duplicates, GetParam().duplicates);
}

// The cases below pin down these rules. The first '=' splits a line, so "A=B=C" gives the name
// "B=C". Blanks around '=' are kept, so "Etc/GMT+1 " is a different identifier from "Etc/GMT+1". A
// backslash followed by a space becomes a space while a lone trailing backslash stays, so x,
// backslash, backslash, space, y gives x, backslash, space, y. Only a carriage return directly
// before a line feed is dropped. A line with an empty side, or with no '=', gives no entry.
const ParseCase kParseCases[] = {
    {"Empty", "", {}, {}},
    {"PlainLines",
     "America/Argentina/Buenos_Aires=Argentina Standard Time\nEurope/Paris=Romance Standard Time",
     {{"America/Argentina/Buenos_Aires", "Argentina Standard Time"},
      {"Europe/Paris", "Romance Standard Time"}},
     {}},
    {"CrLfLineEnds",
     "A=Alpha Time\r\nB=Beta Time\r\n",
     {{"A", "Alpha Time"}, {"B", "Beta Time"}},
     {}},
    {"LaterEqualsBelongToTheName", "A=B=C\n", {{"A", "B=C"}}, {}},
    {"BlanksAreKept",
     "Etc/GMT+1 = W. Central Africa Standard Time\n",
     {{"Etc/GMT+1 ", " W. Central Africa Standard Time"}},
     {}},
    {"EscapedSpacesBecomeSpaces", "My\\ Zone=Some\\ Time\\\n", {{"My Zone", "Some Time\\"}}, {}},
    {"EscapedSpaceAfterBackslash", "A=x\\\\ y\n", {{"A", "x\\ y"}}, {}},
    {"LinesWithoutEqualsAreIgnored", "# comment\n\n   \nA=Alpha\n", {{"A", "Alpha"}}, {}},
    {"EmptySidesAreIgnored", "=Alpha\nB=\n=\nC=Gamma\n", {{"C", "Gamma"}}, {}},
    {"FirstEntryWins",
     "A=First\nB=Beta\nA=Second\r\nA\\ =Third\n",
     {{"A", "First"}, {"B", "Beta"}, {"A ", "Third"}},
     {"A=Second"}},
    {"IdentifiersAreCaseSensitive",
     "Europe/Paris=One\neurope/paris=Two\n",
     {{"Europe/Paris", "One"}, {"europe/paris", "Two"}},
     {}},
    {"BytesAreCharacters",
     std::string("Z\xff\0z=\x80 Time\n", 12),
     {{std::string("Z\xff\0z", 4), "\x80 Time"}},
     {}},
    {"LoneCarriageReturnsStay", "A=x\ry\r\n", {{"A", "x\ry"}}, {}},
};

// The case name becomes the test name, so each name must be a valid test identifier and unique
// within the table.
INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ParseTest, AnyBytesGiveOnlyWellFormedEntries) {
  // A fixed seed makes every run draw the same 2000 texts, so a failure can be reproduced.
  std::mt19937 random(20240611);
  // The explicit length of 10 keeps the embedded NUL and the 0xff byte after it in the alphabet;
  // without it the string would end at the NUL.
  const std::string alphabet = std::string("=\\ \r\nAb/\0\xff", 10);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    size_t length = random() % 200;
    for (size_t i = 0; i < length; ++i) {
      // One character in four is any byte value. The rest come from the alphabet, which is
      // weighted toward the separators and line ends the parser treats specially.
      text += random() % 4 == 0 ? static_cast<char>(random() % 256)
                                : alphabet[random() % alphabet.size()];
    }
    std::vector<std::string> duplicates;
    // Whatever the input, each entry has both sides non-empty, no '=' in the identifier and no
    // line feed on either side; the name may still hold '=', as in the table above.
    for (const auto& [id, name] : ParseTimeZoneMapping(text, &duplicates)) {
      ASSERT_FALSE(id.empty());
      ASSERT_FALSE(name.empty());
      ASSERT_EQ(id.find('='), std::string::npos);
      ASSERT_EQ((id + name).find('\n'), std::string::npos);
    }
  }
}

// Each test starts with an empty mapping and registry, and logs into a file it can read.
class TimeZoneMappingTest : public ::testing::Test {
 protected:
  // The memory registry and the reset come first, so the loader sees neither a real install path
  // nor entries from an earlier test. The folder name holds the process id, so concurrent test
  // processes do not share files. Logging at trace level lets the checks below find the loader's
  // messages in the file.
  void SetUp() override {
    platform::SetRegistry(platform::NewMemoryRegistry());
    ResetTimeZoneMappingForTest();
    install_ = std::filesystem::path(::testing::TempDir()) / ("agent_" + std::to_string(getpid()));
    std::filesystem::create_directories(install_ / "bin");
    log_path_ = (install_ / "test.log").string();
    ASSERT_TRUE(CORE::SetLogFile(log_path_));
    CORE::SetLogLevel(kLogTrace);
  }
  // Logging goes back to stderr before the folder that holds the log file is removed.
  void TearDown() override {
    CORE::SetLogToStderr();
    CORE::SetLogLevel(kLogInfo);
    std::filesystem::remove_all(install_);
    ResetTimeZoneMappingForTest();
  }

  // LoadTimeZoneMapping builds the mapping file's path from this registry value.
  void SetInstallPath(const std::string& path) {
    ASSERT_TRUE(
        CORE::corestring(path).writeRegistry("HKLM\\Software\\Velmora\\Arvenna\\AgentInstallPath"));
  }
  void WriteMapping(const std::string& text) {
    // Binary mode keeps any "\r\n" in the text exactly as written, so the loader sees the line
    // ends the test chose.
    std::ofstream(install_ / "bin" / "tzidToWindows.properties", std::ios::binary) << text;
  }
  std::string LogText() {
    std::ifstream in(log_path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static CORE::corestring Mapped(const std::string& tzid) {
    CORE::PropertyBag environment;
    environment.add("TZID", tzid);
    MapClientTimeZone(&environment);
    return environment.get("Windows_Timezone", "<none>");
  }

  std::filesystem::path install_;
  std::string log_path_;
};

TEST_F(TimeZoneMappingTest, LoadsTheFileBelowTheInstallFolder) {
  WriteMapping(
      "Europe/Paris=Romance Standard Time\r\nEtc/GMT+1 = W. Central Africa Standard "
      "Time\r\nEurope/Paris=Other Time\r\n");
  // Even with a trailing slash, the expected path below has a single "/" before "bin".
  SetInstallPath(install_.string() + "/");
  LoadTimeZoneMapping();
  EXPECT_EQ(Mapped("Europe/Paris"), "Romance Standard Time");
  EXPECT_EQ(Mapped("europe/paris"), "<none>");
  EXPECT_EQ(Mapped("Etc/GMT+1"), "<none>") << "the stored identifier has a trailing blank";
  EXPECT_EQ(Mapped("Asia/Nowhere"), "<none>");

  std::string path = install_.string() + "/bin/tzidToWindows.properties";
  std::string log = LogText();
  EXPECT_NE(log.find("Opening time zone mapping file \"" + path + "\" "), std::string::npos);
  EXPECT_NE(log.find("Duplicate TZID value present in mapping file - \"Europe/Paris=Other Time\""),
            std::string::npos);
  // There are three lines but one is a duplicate, so two entries are counted.
  EXPECT_NE(log.find("Processed 2 time zone mapping entries from \"" + path + "\" "),
            std::string::npos);
}

TEST_F(TimeZoneMappingTest, InstallPathWithoutTrailingSlashWorks) {
  WriteMapping("Europe/Paris=Romance Standard Time\n");
  SetInstallPath(install_.string());
  // Without a trailing slash, a "/" is put in before "bin".
  EXPECT_EQ(TimeZoneMappingPath(), install_.string() + "/bin/tzidToWindows.properties");
  LoadTimeZoneMapping();
  EXPECT_EQ(Mapped("Europe/Paris"), "Romance Standard Time");
}

TEST_F(TimeZoneMappingTest, MissingFileLeavesTheMappingEmpty) {
  WriteMapping("Europe/Paris=Romance Standard Time\n");
  SetInstallPath(install_.string());
  LoadTimeZoneMapping();
  // The second load points at a folder with no file, so it must clear what the first load read.
  SetInstallPath(install_.string() + "/elsewhere/");
  LoadTimeZoneMapping();
  EXPECT_EQ(Mapped("Europe/Paris"), "<none>") << "a reload without a file leaves nothing behind";
  EXPECT_NE(LogText().find("Failed to open time zone mapping file \"" + install_.string() +
                           "/elsewhere/bin/tzidToWindows.properties\" error The system cannot "
                           "find the file specified."),
            std::string::npos);
}

// MapClientTimeZone leaves a Windows_Timezone sent by the client as it is, and does nothing to a
// bag without TZID.
TEST_F(TimeZoneMappingTest, ClientValueIsKept) {
  WriteMapping("Europe/Paris=Romance Standard Time\n");
  SetInstallPath(install_.string());
  LoadTimeZoneMapping();
  CORE::PropertyBag environment;
  environment.add("TZID", "Europe/Paris");
  environment.add("Windows_Timezone", "Client Time");
  MapClientTimeZone(&environment);
  EXPECT_EQ(environment.get("Windows_Timezone"), "Client Time");
  EXPECT_EQ(environment.size(), 2u);

  CORE::PropertyBag without_tzid;
  MapClientTimeZone(&without_tzid);
  EXPECT_TRUE(without_tzid.empty());
}

// The mapping file the package ships.
TEST(ShippedMappingTest, CoversTheCommonZonesWithoutDuplicates) {
  std::string text;
  // The test treats 0 from ReadFileContents as success. The path climbs from the fixtures folder
  // to the packaging folder.
  ASSERT_EQ(platform::ReadFileContents(
                XMLAPI_FIXTURES_DIR "/../../packaging/tzidToWindows.properties", &text),
            0u);
  std::vector<std::string> duplicates;
  TimeZoneMap map = ParseTimeZoneMapping(text, &duplicates);
  EXPECT_TRUE(duplicates.empty());
  EXPECT_GT(map.size(), 400u);
  EXPECT_EQ(map["Europe/Paris"], "Romance Standard Time");
  EXPECT_EQ(map["America/Argentina/Buenos_Aires"], "Argentina Standard Time");
  EXPECT_EQ(map["America/New_York"], "Eastern Standard Time");
  EXPECT_EQ(map["Etc/UTC"], "UTC");
  EXPECT_EQ(map["Asia/Kolkata"], "India Standard Time") << "current spellings of old names";
  // The shipped file must use bare line feeds only.
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace xmlapi
