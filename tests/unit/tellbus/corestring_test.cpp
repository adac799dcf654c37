/*
 * Tests for corestring: formatting, XML escaping, UTF-8 and UTF-16 conversion, Base64, number and
 * boolean parsing, GUID creation, error texts and registry access. The registry tests install a
 * fresh in-memory registry before and after each test, so values written in one test never reach
 * another.
 */
#include "tellbus/corestring.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace CORE {
namespace {

TEST(CorestringTest, PrintfReplacesAndAppendfAppends) {
  corestring text("old");
  // printf replaces the old text rather than appending to it.
  text.printf("%s=%d", "sessionId", 7);
  EXPECT_EQ(text, "sessionId=7");
  // 1 << 40 is 1099511627776, which does not fit in 32 bits, so %lld must take the full 64-bit
  // value.
  text.appendf(" %lld", static_cast<long long>(1) << 40);
  EXPECT_EQ(text, "sessionId=7 1099511627776");
  std::string long_text(2000, 'x');
  text.printf("[%s]", long_text.c_str());
  // The result is 2000 characters plus the two brackets, so it is not cut to any fixed buffer
  // size.
  EXPECT_EQ(text.size(), 2002u);
}

TEST(CorestringTest, XmlPrepareEscapesTheFiveCharacters) {
  EXPECT_EQ(corestring("a&b<c>d\"e'f").xmlPrepare(), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  // Non-ASCII bytes pass through unchanged.
  EXPECT_EQ(corestring("plain ümlaut").xmlPrepare(), "plain ümlaut");
}

TEST(CorestringTest, Utf16RoundTripAndReplacement) {
  corestring text("Grüße \xF0\x9F\x98\x80");
  // The character above U+FFFF becomes a surrogate pair in UTF-16 and comes back as the same four
  // UTF-8 bytes.
  std::u16string wide = text._wstr();
  EXPECT_EQ(wide, u"Grüße \U0001F600");
  EXPECT_EQ(corestring::fromUtf16(wide), text);

  struct Case {
    const char* name;
    std::string bytes;
    std::u16string expected;
  };
  // Each bad sequence becomes a single U+FFFD while the valid characters around it survive. A
  // sequence cut short at the end of the text also gives a single replacement.
  const Case cases[] = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD"},
      {"surrogate code point", "\xED\xA0\x80", u"\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
      {"invalid lead", "\xFF!", u"\uFFFD!"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(corestring(c.bytes)._wstr(), c.expected) << c.name;
  }
  // A lone high surrogate comes back as the UTF-8 form of U+FFFD.
  EXPECT_EQ(corestring::fromUtf16(u"x\xD800y"), "x\xEF\xBF\xBDy");
}

TEST(CorestringTest, Base64) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xFF", 2), "AP8="}};
  for (const Case& c : cases) {
    EXPECT_EQ(corestring(c.plain).base64Encode(), c.encoded);
    std::vector<uint8_t> decoded = corestring(c.encoded).base64Decode();
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), c.plain);
  }
  // Decoding is strict. Missing or extra padding, characters outside the standard alphabet, data
  // after padding and blanks all give an empty result, which is also what empty input gives.
  for (const char* invalid : {"Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Zm 9v", "-_8="}) {
    EXPECT_TRUE(corestring(invalid).base64Decode().empty()) << invalid;
  }
}

TEST(CorestringTest, NumbersAndBooleans) {
  struct Case {
    const char* text;
    bool is_num;
    int as_int;
  };
  // In these cases isNum rejects blanks, a leading '+', hex and trailing letters, while toInt
  // still reads " 12 ". "99999999999" counts as a number but is outside int, so toInt returns the
  // default -1 while toInt64 reads it.
  const Case cases[] = {{"42", true, 42},    {"-7", true, -7},          {" 12 ", false, 12},
                        {"", false, -1},     {"-", false, -1},          {"12a", false, -1},
                        {"0x10", false, -1}, {"99999999999", true, -1}, {"+5", false, -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(corestring(c.text).isNum(), c.is_num) << c.text;
    EXPECT_EQ(corestring(c.text).toInt(-1), c.as_int) << c.text;
  }
  EXPECT_EQ(corestring("99999999999").toInt64(), 99999999999LL);

  // toBool is true for "true" in any case and for "1", with surrounding blanks ignored. Other
  // words and numbers, such as "yes" and "2", are false.
  for (const char* yes : {"true", "TRUE", "True", "1", " true "}) {
    EXPECT_TRUE(corestring(yes).toBool()) << yes;
  }
  for (const char* no : {"false", "0", "yes", "", "2", "truex"}) {
    EXPECT_FALSE(corestring(no).toBool()) << no;
  }
}

TEST(CorestringTest, NewGuidIsUpperCaseAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    corestring guid = corestring::newGuid();
    ASSERT_EQ(guid.size(), 36u);
    for (size_t j = 0; j < guid.size(); ++j) {
      char c = guid[j];
      // Hyphens sit at 8, 13, 18 and 23, the 8-4-4-4-12 layout; every other character must be an
      // upper-case hex digit.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(c, '-');
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << guid;
      }
    }
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(CorestringTest, FormatErrorAndWipe) {
  EXPECT_EQ(corestring::formatError(1326), "The user name or password is incorrect.");
  // A code with no known text gives "Unknown error" followed by the number.
  EXPECT_EQ(corestring::formatError(123456), "Unknown error 123456");

  // The text is long enough to live on the heap; from here only the emptiness after the wipe can
  // be checked.
  corestring secret("a password that is long enough to live on the heap");
  secret.clearAndWipe();
  EXPECT_TRUE(secret.empty());
}

class CorestringRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetRegistry(platform::NewMemoryRegistry()); }
  void TearDown() override { platform::SetRegistry(platform::NewMemoryRegistry()); }
};

constexpr const char* kValuePath =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\clientSessionTimeout";

TEST_F(CorestringRegistryTest, ReadGivesValueOrDefault) {
  // An absent value gives the default.
  EXPECT_EQ(corestring().readRegistry(kValuePath, "600"), "600");
  ASSERT_TRUE(corestring("900").writeRegistry(kValuePath));
  // The written value now wins over the default.
  EXPECT_EQ(corestring().readRegistry(kValuePath, "600"), "900");
  // Names compare without regard to case.
  EXPECT_EQ(
      corestring().readRegistry(
          "hklm\\SOFTWARE\\velmora\\arvenna\\agent\\configuration\\xmlapi\\CLIENTSESSIONTIMEOUT",
          ""),
      "900");
}

TEST_F(CorestringRegistryTest, ReadsNumbersAsDecimalText) {
  platform::Registry().SetValue("HKLM\\Software\\Velmora\\Arvenna", "tlbUseThreadNames",
                                platform::RegValue::Dword("tlbUseThreadNames", 0));
  // A DWORD value is read back as its decimal text.
  EXPECT_EQ(corestring().readRegistry("HKLM\\Software\\Velmora\\Arvenna\\tlbUseThreadNames", "1"),
            "0");
}

TEST_F(CorestringRegistryTest, PolicyValueWinsWhenPresent) {
  const char* policy_path =
      "HKLM\\Software\\Policies\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI\\"
      "clientSessionTimeout";
  // The same path with Policies put in after Software is read first; if it is absent, the path
  // itself is read, and then the default is used.
  EXPECT_EQ(corestring().readRegistryPolicyOverride(kValuePath, "600"), "600");
  corestring("900").writeRegistry(kValuePath);
  EXPECT_EQ(corestring().readRegistryPolicyOverride(kValuePath, "600"), "900");
  corestring("1200").writeRegistry(policy_path);
  EXPECT_EQ(corestring().readRegistryPolicyOverride(kValuePath, "600"), "1200");
  // An empty policy value still exists, so it still wins.
  corestring("").writeRegistry(policy_path);
  EXPECT_EQ(corestring().readRegistryPolicyOverride(kValuePath, "600"), "");
}

TEST_F(CorestringRegistryTest, MalformedPathsAreRefused) {
  // A path with no backslash has no key part, so writing fails and reading gives the default.
  EXPECT_FALSE(corestring("x").writeRegistry("novalue"));
  EXPECT_EQ(corestring().readRegistry("novalue", "d"), "d");
}

}  // namespace
}  // namespace CORE
