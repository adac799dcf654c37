// The tag of a key-tagged value: the tagged test, the split into components and the key it names.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log_line.h"
#include "xmlapi/protect/key.h"
#include "xmlapi/protect/tagged_value.h"

namespace xmlapi {
namespace {

TEST(TaggedValueTest, PlainTextIsNotTagged) {
  // Not tagged: empty text, no leading brace, no closing brace, or no dash before a closing brace,
  // as in "{no}dash-here".
  for (const char* value :
       {"", "secret", "{secret", "{no}dash-here", "x{k-AES:0}abc", "{k-AES:0", "-{k}"}) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(SplitTaggedValue(value).has_value());
  }
}

TEST(TaggedValueTest, TagEndsAtFirstBraceAfterTheDash) {
  struct Case {
    const char* value;
    const char* tag;
    const char* cipher_text;
  };
  // The tag keeps its opening brace but not the closing one; the cipher text is everything after
  // it and may be empty or contain braces.
  const Case cases[] = {
      {"{k-AES:0}QUJD", "{k-AES:0", "QUJD"},
      {"{k-AES:0}", "{k-AES:0", ""},
      {"{a}b-c}rest}", "{a}b-c", "rest}"},  // a "}" before the dash does not end the tag
      {"{k-SMSS:1}}x", "{k-SMSS:1", "}x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::optional<TaggedValue> tagged = SplitTaggedValue(c.value);
    ASSERT_TRUE(tagged.has_value());
    EXPECT_EQ(tagged->tag, c.tag);
    EXPECT_EQ(tagged->cipher_text, c.cipher_text);
  }
}

TEST(TaggedValueTest, ComponentsSplitAtSeparatorsAndKeepQuotedText) {
  struct Case {
    const char* tag;
    std::vector<std::string> components;
  };
  // Separators are '-', ':' and '='; the leading '{' is dropped, a run of separators yields no
  // empty component, and a component fully quoted with either mark is taken as written, quotes
  // removed.
  const Case cases[] = {
      {"{k-AES:0", {"k", "AES", "0"}},
      {"{k-ASKS=2:1", {"k", "ASKS", "2", "1"}},
      {"{k--AES::0", {"k", "AES", "0"}},  // no empty components between separators
      {"{\"a-b:c\"-SMSS:0", {"a-b:c", "SMSS", "0"}},
      {"{'x}y'-AES:0", {"x}y", "AES", "0"}},
      {"{k-\"\":3", {"k", "", "3"}},          // a quoted component may be empty
      {"{k-'it\"s':3", {"k", "it\"s", "3"}},  // the other quotation mark is plain text
      {"{ab\"c-d\"", {"ab\"c", "d\""}},       // a quotation mark inside a component is plain text
      {"{k-'AES:0", {"k", "AES:0"}},          // an unclosed quotation runs to the end
      {"{", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(SplitTagComponents(c.tag), c.components);
  }
}

TEST(KeyTest, TagNamesKeyAndVaultKey) {
  struct Case {
    const char* tag;
    const char* group;
    const char* name;
    const char* scheme;
    uint32_t parameter;
    const char* vault_key;
    // version is read only after createKeyspec, since the checks show that call setting it from
    // the tag or a "#n" suffix on the name.
    uint32_t version;  // after createKeyspec
  };
  // A nonzero tag version becomes "#n" on the vault key; group "grp" with version 0 takes its
  // version 2 from the name suffix.
  const Case cases[] = {
      {"{mykey-SMSS:0", "", "mykey", "SMSS", 0, "mykey", 0},
      {"{mykey-SMSS:3", "", "mykey", "SMSS", 0, "mykey#3", 3},
      {"{grp##mykey#2-SMSS:0", "grp", "mykey", "SMSS", 0, "grp##mykey#2", 2},
      {"{grp##mykey-SMSS:5", "grp", "mykey", "SMSS", 0, "grp##mykey#5", 5},
      {"{mykey#-SMSS:0", "", "mykey#", "SMSS", 0, "mykey#", 0},  // "#" without a number stays
      {"{SSO-AES:0", "", "SSO", "AES", 0, "SECURITYMGRSSO", 0},
      {"{#-AES:0", "", "", "AES", 0, "SECURITYMGRSESS#1", 1},         // "#" alone: session key, v1
      {"{grp##named-AES:4", "grp", "named", "AES", 0, "named#4", 4},  // AES ignores the group
      {"{encipher-LSEK:2", "", "encipher", "LSEK", 0, "local storage cipher key#2", 2},
      {"{#-ASKS=2:5", "", "", "ASKS", 2, "#", 0},  // ASKS always uses the latest
      {"{k-DES=7:1", "", "k", "DES", 7, "k#1", 1},
      // An empty scheme follows from the key name.
      {"{SSO-\"\":0", "", "SSO", "AES", 0, "SECURITYMGRSSO", 0},
      {"{\"\"-\"\":0", "", "", "AES", 0, "SECURITYMGRSESS", 0},
      {"{encipher-\"\":0", "", "encipher", "LSEK", 0, "local storage cipher key", 0},
      {"{data-\"\":0", "", "data", "LSEK", 0, "local storage cipher key", 0},
      {"{#-\"\":0", "", "", "ASKS", 0, "#", 0},
      {"{other#3-\"\":0", "", "other", "SMSS", 0, "other#3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Key key;
    ASSERT_TRUE(key.parseTag(c.tag));
    EXPECT_EQ(key.group, c.group);
    EXPECT_EQ(key.name, c.name);
    EXPECT_EQ(key.scheme, c.scheme);
    EXPECT_EQ(key.scheme_parameter, c.parameter);
    EXPECT_EQ(key.createKeyspec(), c.vault_key);
    EXPECT_EQ(key.version, c.version);
  }
}

TEST(KeyTest, MalformedTagLeavesKeyWithoutScheme) {
  struct Case {
    const char* tag;
    const char* log_line;  // null: no line about the component count
  };
  // Two or five components log the count at TRACE; a non-numeric version or parameter, or a
  // version larger than uint32_t holds, fails without that line.
  const Case cases[] = {
      {"{k-AES", "Key::parseTag(): Invalid encryption tag - found 2 components!"},
      {"{a-b-c:1:2", "Key::parseTag(): Invalid encryption tag - found 5 components!"},
      {"{k-AES:latest", nullptr},
      {"{k-AES=x:0", nullptr},
      {"{k-AES:99999999999", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    testing::LogCapture log;
    Key key;
    // The scheme is preset so the test shows that a failed parse clears it.
    key.scheme = "AES";
    EXPECT_FALSE(key.parseTag(c.tag));
    EXPECT_TRUE(key.scheme.empty());
    if (c.log_line != nullptr) {
      EXPECT_EQ(testing::LevelOfLine(log, c.log_line), "TRACE");
    }
  }
}

// The tag a writer puts before its cipher text names the same key when it is read back.
TEST(KeyTest, CreatedTagReadsBackAsTheSameKey) {
  struct Case {
    const char* group;
    const char* name;
    const char* scheme;
    uint32_t parameter;
    uint32_t version;
    const char* tag;
  };
  // SMSS drops its parameter; ASKS writes "=n" only when nonzero; an empty name is written as "#";
  // a name with separators or a single quote is quoted with double quotes, and one with double
  // quotes is quoted with single quotes.
  const Case cases[] = {
      {"", "mykey", "SMSS", 1, 3, "{mykey-SMSS:3}"},  // only ASKS writes its parameter
      {"SHARED", "team", "SMSS", 0, 2, "{SHARED##team-SMSS:2}"},
      {"", "", "AES", 0, 1, "{#-AES:1}"},
      {"", "SSO", "AES", 0, 0, "{SSO-AES:0}"},
      {"", "encipher", "LSEK", 0, 4, "{encipher-LSEK:4}"},
      {"", "", "ASKS", 2, 0, "{#-ASKS=2:0}"},
      {"", "", "ASKS", 0, 0, "{#-ASKS:0}"},
      {"", "my-key:v=1", "SMSS", 0, 1, "{\"my-key:v=1\"-SMSS:1}"},
      {"", "it's", "SMSS", 0, 1, "{\"it's\"-SMSS:1}"},
      {"", "say \"x\"", "SMSS", 0, 1, "{'say \"x\"'-SMSS:1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    Key key;
    key.group = c.group;
    key.name = c.name;
    key.scheme = c.scheme;
    key.scheme_parameter = c.parameter;
    key.version = c.version;
    const std::string tag = key.createTag();
    EXPECT_EQ(tag, c.tag);

    // The created tag is followed by cipher text, split off again and parsed, to show the reader
    // gets back the same key.
    const std::string value = tag + "QUJD";
    const std::optional<TaggedValue> tagged = SplitTaggedValue(value);
    ASSERT_TRUE(tagged.has_value());
    EXPECT_EQ(tagged->cipher_text, "QUJD");
    Key read;
    ASSERT_TRUE(read.parseTag(tagged->tag));
    EXPECT_EQ(read.group, key.group);
    EXPECT_EQ(read.name, key.name);
    EXPECT_EQ(read.scheme, key.scheme);
    EXPECT_EQ(read.version, key.name.empty() ? 1u : key.version);  // "#" reads as version 1
    // Only ASKS writes its parameter, so it is compared only for ASKS.
    if (key.scheme == "ASKS") {
      EXPECT_EQ(read.scheme_parameter, key.scheme_parameter);
    }
  }
}

TEST(KeyTest, NameThatCannotStandInATagGivesNoTag) {
  // Names containing '}' or both quotation marks get an empty tag.
  for (const char* name : {"a-b}c", "x}", "both ' and \""}) {
    SCOPED_TRACE(name);
    Key key;
    key.name = name;
    key.scheme = "SMSS";
    key.version = 1;
    EXPECT_EQ(key.createTag(), "");
  }
}

TEST(KeyTest, VaultKeyNameIsLoggedAtDebugLevel) {
  testing::LogCapture log;
  Key key;
  ASSERT_TRUE(key.parseTag("{mykey-SMSS:3"));
  // The vault key name is logged at DEBUG when createKeyspec builds it.
  key.createKeyspec();
  EXPECT_EQ(testing::LevelOfLine(log, "Key::createKeyspec(): Keyspec: mykey#3"), "DEBUG")
      << log.Text();
}

}  // namespace
}  // namespace xmlapi
