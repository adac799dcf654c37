/*
 * Tests the .reg text reader and writer: ImportRegFile and ParseRegFile turn the registry editor's
 * text into RegChange lists applied to a RegistryStore, and ExportRegFile writes a store's subtree
 * back as text. The cases cover every value form and header variant, require that any malformed
 * file leaves the store exactly as its export was before, and round-trip a tree of awkward names
 * and values through both the memory and SQLite stores. A whole-store export serves as the
 * snapshot for comparing trees.
 */
#include "platform/reg_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/error.h"
#include "platform/registry.h"
#include "platform/state_db.h"

namespace platform {
namespace {

using ::testing::HasSubstr;

// Owns a fresh directory under /tmp for one test and removes it with all its content on
// destruction.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/reg_file_test.XXXXXX";
    // mkdtemp fills in the XXXXXX inside the local array; the result is copied into path_ before
    // the array goes out of scope.
    path_ = mkdtemp(name);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Overwrites any earlier file of the same name; the malformed-file test writes bad.reg again for
  // every case.
  std::string Write(const std::string& name, const std::string& text) const {
    std::string path = path_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

constexpr char kHeader[] = "Windows Registry Editor Version 5.00\n";

// `text` (ASCII and Latin-1 bytes) as a UTF-16LE file with its byte-order mark.
std::string Utf16File(std::string_view text) {
  // Each input byte becomes one 16-bit unit with a zero high byte, which matches UTF-16LE only for
  // code points below 256.
  std::string out = "\xFF\xFE";
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

// Exports the whole store through the empty key path; a failed export is recorded, but whatever
// text there is still gets returned.
std::string Export(RegistryStore& store) {
  std::string text;
  EXPECT_EQ(kErrorSuccess, ExportRegFile(store, "", &text));
  return text;
}

TEST(RegFileTest, ImportsEveryFormTheRegistryEditorWrites) {
  auto store = NewMemoryRegistry();
  // These keys exist before the import so its deletions show: Software\Old must be gone
  // afterwards, and the exact list below has no "stale", so the import must also clear the Agent
  // key before writing.
  ASSERT_EQ(kErrorSuccess,
            store->SetValue("HKLM\\Software\\Old\\Sub", "x", RegValue::Dword("", 1)));
  ASSERT_EQ(kErrorSuccess,
            store->SetValue("HKLM\\Software\\Velmora\\Agent", "stale", RegValue::Dword("", 1)));
  std::string error;
  ASSERT_EQ(kErrorSuccess, ImportRegFile(*store, XMLAPI_FIXTURES_DIR "/reg/every_form.reg", &error))
      << error;

  const std::string agent = "HKLM\\Software\\Velmora\\Agent";
  // In enumeration order, which sorts by name without case, with the default value's empty name
  // first.
  const RegValue kExpected[] = {
      RegValue::Sz("", "default text"),
      RegValue::Qword("Big", 0x0102030405060708),
      RegValue::Binary("Blob", {0xde, 0xad, 0xbe, 0xef}),
      RegValue::Dword("Count", 10),
      RegValue::MultiSz("List", {"first", "zwe\xc3\xad"}),
      RegValue::ExpandSz("Path", "%SystemRoot%\\system32"),
      RegValue::Sz("Plain", "a \"quoted\" \\ path"),
  };
  std::vector<RegValue> values;
  ASSERT_EQ(kErrorSuccess, store->ListValues(agent, &values));
  EXPECT_THAT(values, ::testing::ElementsAreArray(kExpected));
  EXPECT_FALSE(store->KeyExists("HKLM\\Software\\Old"));
  EXPECT_TRUE(store->KeyExists("HKLM\\Software\\Velmora\\Empty"));
}

TEST(RegFileTest, ReadsTheHeaderVariantsAndLineEndings) {
  const struct {
    const char* what;
    std::string text;
    RegValue expected;
  } kCases[] = {
      {"UTF-8 mark and CRLF",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKLM\\K]\r\n\"v\"=\"x\"\r\n",
       RegValue::Sz("v", "x")},
      {"CRLF continuation", std::string(kHeader) + "[HKLM\\K]\r\n\"v\"=hex:01,\\\r\n  02\r\n",
       RegValue::Binary("v", {1, 2})},
      {"REGEDIT4 strings are bytes", "REGEDIT4\n[HKLM\\K]\n\"v\"=hex(7):61,00,62,00,00\n",
       RegValue::MultiSz("v", {"a", "b"})},
      {"UTF-16 file", Utf16File(std::string(kHeader) + "[HKLM\\K]\r\n\"v\"=\"\xe9\"\r\n"),
       RegValue::Sz("v", "\xc3\xa9")},
      {"dword in capitals", std::string(kHeader) + "[HKLM\\K]\n\"v\"=DWORD:FFFFFFFF\n",
       RegValue::Dword("v", 0xffffffff)},
      {"hex(1) string", std::string(kHeader) + "[HKLM\\K]\n\"v\"=hex(1):61,00,0a,00,00,00\n",
       RegValue::Sz("v", "a\n")},
      {"hex(4) dword", std::string(kHeader) + "[HKLM\\K]\n\"v\"=hex(4):0a,00,00,00\n",
       RegValue::Dword("v", 10)},
      {"spaces around =", std::string(kHeader) + "[HKLM\\K]\n  \"v\" = \"x\"  \n",
       RegValue::Sz("v", "x")},
  };
  for (const auto& c : kCases) {
    std::vector<RegChange> changes;
    std::string error;
    // ParseRegFile works on the text alone and uses the file name only in messages; no store is
    // involved.
    ASSERT_TRUE(ParseRegFile(c.text, "t.reg", &changes, &error)) << c.what << ": " << error;
    // The section line yields one change and the value line a second; only the second is compared.
    ASSERT_EQ(2u, changes.size()) << c.what;
    // The short root name is expanded to its full form in the parsed key.
    EXPECT_EQ("HKEY_LOCAL_MACHINE\\K", changes[1].key) << c.what;
    EXPECT_EQ(c.expected, changes[1].value) << c.what;
  }
}

TEST(RegFileTest, AMalformedFileChangesNothingAndNamesTheLine) {
  // A valid prefix ending in a key deletion: if an import applied anything before failing,
  // HKLM\New would appear or HKLM\Before would vanish.
  const std::string ok = std::string(kHeader) + "\n[HKLM\\New]\n\"a\"=\"1\"\n[-HKLM\\Before]\n";
  const struct {
    const char* text;
    const char* where;  // "bad.reg:LINE: " and part of the reason
  } kCases[] = {
      {"", "bad.reg:1: not a .reg file"},
      {"REGEDIT5\n[HKLM\\K]\n", "bad.reg:1: not a .reg file"},
      {"\"a\"=\"1\"\n", "bad.reg:2: value outside a section"},
      {"[HKLM\\K\n", "bad.reg:2: unterminated section"},
      {"[HKXX\\K]\n", "bad.reg:2: bad key path"},
      {"[HKLM\\a\\\\b]\n", "bad.reg:2: bad key path"},
      {"[-HKLM]\n", "bad.reg:2: cannot delete a root key"},
      {"[HKLM\\K]\n\"a\"=dword:xyz\n", "bad.reg:3: bad dword"},
      {"[HKLM\\K]\n\"a\"=dword:123456789\n", "bad.reg:3: bad dword"},
      {"[HKLM\\K]\n\"a\"=dword:\n", "bad.reg:3: bad dword"},
      {"[HKLM\\K]\n\"a\"=hex:0,1\n", "bad.reg:3: bad hex byte \"0\""},
      {"[HKLM\\K]\n\"a\"=hex:abc\n", "bad.reg:3: bad hex byte \"abc\""},
      {"[HKLM\\K]\n\"a\"=hex:01,\n", "bad.reg:3: bad hex byte \"\""},
      {"[HKLM\\K]\n\"a\"=hex(2):41,00,42\n", "bad.reg:3: odd number of bytes"},
      {"[HKLM\\K]\n\"a\"=hex(2):00,d8,00,00\n", "bad.reg:3: bad UTF-16"},
      {"[HKLM\\K]\n\"a\"=hex(b):01,02\n", "bad.reg:3: hex(b) needs 8 bytes"},
      {"[HKLM\\K]\n\"a\"=hex(5):00\n", "bad.reg:3: unsupported value type hex(5)"},
      {"[HKLM\\K]\n\"a\"=hex(zz):00\n", "bad.reg:3: bad hex type"},
      {"[HKLM\\K]\n\"a\"=qword:01\n", "bad.reg:3: unknown value type"},
      {"[HKLM\\K]\n\"a\"=hex:01,\\", "bad.reg:3: continuation at the end of the file"},
      {"[HKLM\\K]\n\"a\"=hex:01,\\\n\n", "bad.reg:4: a continued hex list goes on with an empty"},
      {"[HKLM\\K]\n\"a\"=\"abc\n", "bad.reg:3: unterminated quoted string"},
      {"[HKLM\\K]\n\"a\"=\"a\\qb\"\n", "bad.reg:3: bad escape"},
      {"[HKLM\\K]\n\"a\"=\"x\" y\n", "bad.reg:3: text after the closing quote"},
      {"[HKLM\\K]\n\"a\" \"x\"\n", "bad.reg:3: expected \"=\""},
      {"[HKLM\\K]\nnonsense\n", "bad.reg:3: unexpected text"},
      {"[-HKLM\\K]\n\"a\"=\"x\"\n", "bad.reg:3: value in a key deletion section"},
  };
  TempDir dir;
  auto store = NewMemoryRegistry();
  ASSERT_EQ(kErrorSuccess, store->SetValue("HKLM\\Before", "v", RegValue::Dword("", 1)));
  const std::string before = Export(*store);
  for (const auto& c : kCases) {
    // The valid lines come first (except for header cases) so a partial import would show.
    bool header_case = std::string_view(c.where).starts_with("bad.reg:1:");
    std::string text = header_case ? c.text : std::string(kHeader) + c.text;
    std::string error;
    // Messages begin with the file's path, so the leading "/" ties the match to the end of that
    // path followed by the line number.
    EXPECT_NE(kErrorSuccess, ImportRegFile(*store, dir.Write("bad.reg", text), &error)) << c.text;
    EXPECT_THAT(error, HasSubstr(std::string("/") + c.where)) << c.text;
    if (!header_case) {
      // With the valid prefix in front the line numbers shift, so only the file-name part is
      // checked.
      std::string later = ok + c.text;
      EXPECT_NE(kErrorSuccess, ImportRegFile(*store, dir.Write("bad.reg", later), &error));
      EXPECT_THAT(error, HasSubstr("bad.reg:")) << later;
    }
    // Compared after every case, so a change left behind by either import shows at once.
    EXPECT_EQ(before, Export(*store)) << c.text;
  }
}

// Builds values that are hard to write as .reg text: quotes, backslashes and = in names, line
// breaks, empty strings, multi-strings with empty entries, a binary long enough to wrap, plus an
// empty key and a value directly on a root.
std::shared_ptr<RegistryStore> StoreWithEveryKindOfValue() {
  // 300 bytes, each the low byte of its own index.
  std::vector<uint8_t> long_binary(300);
  for (size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<uint8_t>(i);
  // The key name holds a quote, "] [" and UTF-8 text, all of which a section header has to carry
  // through unchanged.
  const std::string key =
      "HKLM\\Software\\Odd \"Name\"] [x\\Gr\xc3\xbc\xc3\x9f"
      "e";
  const RegValue kValues[] = {
      RegValue::Sz("", "default"),
      RegValue::Sz("quote\"back\\slash=", "va\"l\\ue;"),
      RegValue::Sz("utf8 \xe2\x98\x83", "\xf0\x9d\x84\x9e and \xc3\xa9"),
      RegValue::Sz("lines", "one\r\ntwo"),
      RegValue::Sz("empty", ""),
      RegValue::ExpandSz("expand", "%PATH%;\xc3\xa9"),
      RegValue::Dword("dword", 0xdeadbeef),
      RegValue::Qword("qword", 0xfedcba9876543210),
      RegValue::MultiSz("multi", {"a", "", "\xc3\xa9", "last"}),
      RegValue::MultiSz("multi none", {}),
      RegValue::MultiSz("multi one empty", {""}),
      RegValue::Binary("binary", long_binary),
      RegValue::Binary("binary empty", {}),
  };
  auto store = NewMemoryRegistry();
  for (const RegValue& v : kValues) EXPECT_EQ(kErrorSuccess, store->SetValue(key, v.name, v));
  EXPECT_EQ(kErrorSuccess, store->CreateKey("HKCU\\Empty Key"));
  EXPECT_EQ(kErrorSuccess, store->SetValue("HKU", "on a root", RegValue::Dword("", 1)));
  return store;
}

TEST(RegFileTest, ExportThenImportGivesTheSameTreeInEitherStore) {
  auto source = StoreWithEveryKindOfValue();
  std::string text = Export(*source);
  TempDir dir;
  std::string file = dir.Write("round.reg", text);
  std::shared_ptr<StateDb> db;
  std::string message;
  ASSERT_EQ(kErrorSuccess, StateDb::Open(dir.path() + "/state", &db, &message)) << message;
  // The same file is imported into a fresh memory store and into the SQLite store; each must
  // export to exactly the source's text and list the same values.
  for (auto target : {NewMemoryRegistry(), db->registry()}) {
    std::string error;
    ASSERT_EQ(kErrorSuccess, ImportRegFile(*target, file, &error)) << error;
    EXPECT_EQ(text, Export(*target));
    std::vector<RegValue> expected, actual;
    const std::string key =
        "HKLM\\Software\\Odd \"Name\"] [x\\Gr\xc3\xbc\xc3\x9f"
        "e";
    ASSERT_EQ(kErrorSuccess, source->ListValues(key, &expected));
    ASSERT_EQ(kErrorSuccess, target->ListValues(key, &actual));
    EXPECT_EQ(expected, actual);
  }
}

TEST(RegFileTest, ExportWritesTheRegistryEditorsFormat) {
  auto store = NewMemoryRegistry();
  ASSERT_EQ(kErrorSuccess, store->SetValue("HKLM\\A", "", RegValue::Sz("", "d")));
  ASSERT_EQ(kErrorSuccess, store->SetValue("HKLM\\A", "n", RegValue::Dword("", 10)));
  ASSERT_EQ(kErrorSuccess, store->SetValue("HKLM\\A\\B", "e", RegValue::ExpandSz("", "%x%")));
  ASSERT_EQ(kErrorSuccess,
            store->SetValue("HKLM\\A\\B", "long", RegValue::Binary("", std::vector<uint8_t>(30))));
  std::string text;
  // The subtree path is given in lower case, yet the output uses the stored spelling and the full
  // root name.
  ASSERT_EQ(kErrorSuccess, ExportRegFile(*store, "hklm\\a", &text));
  EXPECT_EQ(
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\A]\n"
      "@=\"d\"\n"
      "\"n\"=dword:0000000a\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\A\\B]\n"
      "\"e\"=hex(2):25,00,78,00,25,00,00,00\n"
      "\"long\"=hex:00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00,\\\n"
      "  00,00,00,00,00,00,00,00\n"
      "\n",
      text);
  // An absent key and an unknown root give different errors.
  EXPECT_EQ(kErrorFileNotFound, ExportRegFile(*store, "HKLM\\Absent", &text));
  EXPECT_EQ(kErrorInvalidParameter, ExportRegFile(*store, "HKXX\\A", &text));
}

TEST(RegFileTest, ImportReportsAMissingFile) {
  auto store = NewMemoryRegistry();
  std::string error;
  // The message must name the path that could not be opened.
  EXPECT_EQ(kErrorFileNotFound, ImportRegFile(*store, "/nonexistent/x.reg", &error));
  EXPECT_THAT(error, HasSubstr("/nonexistent/x.reg"));
}

}  // namespace
}  // namespace platform
