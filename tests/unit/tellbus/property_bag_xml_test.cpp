/*
 * Tests how PropertyBag reads XML through addFromXml and addFromXmlWithSpans. Leaf elements become
 * text entries and parent elements become nested bags, and the results are compared through
 * flattenForDisplay. The fixture sends the log to a file of this process at debug level.
 * NewLogLines remembers how many lines it has already returned, so each call yields only the lines
 * written since the previous one. That lets a test drain the log, run one refusal and count
 * exactly what it wrote. The cases cover accepted documents, the depth limit, appending against
 * replacing, text-span offsets and a list of malformed documents that must leave the bag as it
 * was.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"

namespace CORE {
namespace {

// Nested elements <e><e>...</e></e> with the innermost holding "leaf"; the root is depth 1.
std::string NestedDocument(int depth) {
  std::string xml;
  // Opening tags first, then the text, then the same number of closing tags; depth 2 gives
  // "<e><e>leaf</e></e>".
  for (int i = 0; i < depth; ++i) xml += "<e>";
  xml += "leaf";
  for (int i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

std::string ReadFixture(const std::string& name) {
  // XMLAPI_FIXTURES_DIR comes from the build. Binary mode keeps the file's bytes unchanged. A file
  // that cannot be opened yields an empty string, which the caller asserts against.
  std::ifstream in(std::string(XMLAPI_FIXTURES_DIR) + "/xml/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sends debug lines to a file of the test's own, so each refusal's log line can be counted.
class PropertyBagXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel test processes from writing to the same file.
    path_ = ::testing::TempDir() + "property_bag_xml_test_" + std::to_string(getpid()) + ".log";
    // Starting from no file keeps lines_seen_ at 0 in step with the file's first line.
    std::remove(path_.c_str());
    ASSERT_TRUE(SetLogFile(path_));
    SetLogLevel(kLogDebug);
  }
  void TearDown() override {
    // Restores stderr logging at info level so later tests in the same binary do not write into a
    // removed file.
    SetLogToStderr();
    SetLogLevel(kLogInfo);
    std::remove(path_.c_str());
  }

  // Lines written since the previous call.
  std::vector<std::string> NewLogLines() {
    std::ifstream in(path_);
    std::vector<std::string> lines;
    size_t n = 0;
    for (std::string line; std::getline(in, line); ++n) {
      if (n >= lines_seen_) lines.push_back(line);
    }
    lines_seen_ = n;
    return lines;
  }

  std::string path_;
  // Starts at 0 for each test because gtest builds a new fixture per test.
  size_t lines_seen_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Documents that are read

struct ReadCase {
  const char* label;
  std::string xml;
  // Entries are joined by ";" and nested names by ".", with values quoted, as the cases show.
  std::string flattened;  // flattenForDisplay(";") of the result
};

TEST_F(PropertyBagXmlTest, ReadsWellFormedDocuments) {
  const std::vector<ReadCase> cases = {
      {"leaf elements", "<r><a>1</a><b>two</b></r>", "a = \"1\";b = \"two\""},
      {"nested bags", "<r><p><n>x</n><v><w>y</w></v></p></r>", "p.n = \"x\";p.v.w = \"y\""},
      {"repeated tags keep order", "<r><v>1</v><w>w</w><v>2</v></r>",
       "v = \"1\";w = \"w\";v = \"2\""},
      {"empty elements", "<r><e/><f></f></r>", "e = \"\";f = \"\""},
      {"predefined entities", "<r><v>&amp;&lt;&gt;&quot;&apos;</v></r>", "v = \"&<>\"'\""},
      {"character references", "<r><v>&#65;&#x42;&#x20AC;&#128512;&#9;</v></r>",
       "v = \"AB\xE2\x82\xAC\xF0\x9F\x98\x80\t\""},
      {"CDATA is text", "<r><v><![CDATA[<raw> &amp; &nbsp;]]></v></r>",
       "v = \"<raw> &amp; &nbsp;\""},
      {"text pieces join", "<r><v>a<![CDATA[b]]>c&amp;d</v></r>", "v = \"abc&d\""},
      {"comments and PIs ignored", "<r><!--x--><v>a<!--c-->b<?pi x?></v><?pi?></r>", "v = \"ab\""},
      {"mixed content keeps only elements", "<r><p>text<x>1</x>more &amp; more</p></r>",
       "p.x = \"1\""},
      {"attributes are not entries", "<r id=\"1\"><v a=\"&amp;&#65;\">t</v><e k='v'/></r>",
       "v = \"t\";e = \"\""},
      {"whitespace-only leaf kept", "<r><v>  </v></r>", "v = \"  \""},
      {"layout whitespace ignored", "<r>\n  <v> x </v>\n  <p>\n    <w>y</w>\n  </p>\n</r>\n",
       "v = \" x \";p.w = \"y\""},
      {"line ends normalised", "<r><v>a\r\nb\rc</v></r>", "v = \"a\nb\nc\""},
      {"declaration and byte order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><v>1</v></r>", "v = \"1\""},
      {"root text ignored", "<r>root text<v>1</v></r>", "v = \"1\""},
      {"root without children", "<r>only text</r>", ""},
      {"blank lines around the root", "\n\n<r><v>1</v></r>\n\n", "v = \"1\""},
      {"namespaced tags keep their prefix", "<r xmlns:n=\"urn:x\"><n:v>1</n:v></r>", "n:v = \"1\""},
  };
  // A fresh bag per case so entries from earlier cases cannot leak into the comparison.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyBag bag;
    EXPECT_TRUE(bag.addFromXml(c.xml));
    EXPECT_EQ(bag.flattenForDisplay(";"), c.flattened);
  }
  // Accepted documents must write no log line; only refusals log.
  EXPECT_TRUE(NewLogLines().empty());
}

TEST_F(PropertyBagXmlTest, ReadsTheTypicalBrokerRequest) {
  const std::string xml = ReadFixture("typical_request.xml");
  ASSERT_FALSE(xml.empty());
  PropertyBag bag;
  ASSERT_TRUE(bag.addFromXml(xml));
  EXPECT_EQ(bag.getBag("set-locale").get("locale"), "en_US");
  PropertyBag screen = bag.getBag("do-submit-authentication").getBag("screen");
  EXPECT_EQ(screen.get("name"), "windows-password");
  std::vector<std::string> names;
  PropertyBag param;
  // getNextBag starts searching at the cursor and returns where the next search starts; 0 ends the
  // loop. Only "param" bags are visited, in document order.
  for (size_t cursor = 0; (cursor = screen.getBag("params").getNextBag("param", param, cursor));) {
    names.push_back(param.get("name"));
  }
  EXPECT_EQ(names,
            std::vector<std::string>({"username", "domain", "password", "remember-password"}));
  PropertyBag protocols =
      bag.getBag("get-launch-items").getBag("desktops").getBag("supported-protocols");
  EXPECT_EQ(protocols.size(), 3u);
  // Index 2 is the third entry by position.
  EXPECT_EQ(protocols.getBag(2).get("name"), "BRISQ");
}

TEST_F(PropertyBagXmlTest, DepthLimitIsSixtyFour) {
  PropertyBag bag;
  ASSERT_TRUE(bag.addFromXml(NestedDocument(64)));
  PropertyBag level = bag;
  // bag holds the root's children, the depth-2 element. Descending 62 times, for depth 2 through
  // 63, reaches the contents of the depth-63 element.
  for (int depth = 2; depth < 64; ++depth) level = level.getBag("e");
  EXPECT_EQ(level.get("e"), "leaf");  // the leaf element at depth 64

  PropertyBag refused;
  EXPECT_FALSE(refused.addFromXml(NestedDocument(65)));
  // The refused document adds nothing, not even the levels that were within the limit.
  EXPECT_TRUE(refused.empty());
  EXPECT_FALSE(refused.addFromXml(NestedDocument(100000)));
}

TEST_F(PropertyBagXmlTest, OneMebibyteTextValue) {
  // 1 << 20 is 1048576 bytes. The entity after it checks that decoding still works at the end of a
  // long run.
  const std::string value(1 << 20, 'x');
  PropertyBag bag;
  ASSERT_TRUE(bag.addFromXml("<r><v>" + value + "&amp;</v></r>"));
  EXPECT_EQ(bag.get("v"), value + "&");
}

TEST_F(PropertyBagXmlTest, AppendsOrReplacesAndRefusesAllOrNothing) {
  PropertyBag bag;
  bag.add("prior", "kept");
  ASSERT_TRUE(bag.addFromXml("<r><a>1</a></r>"));
  EXPECT_EQ(bag.flattenForDisplay(";"), "prior = \"kept\";a = \"1\"");

  // The bad part comes after good entries: none of them may stay.
  EXPECT_FALSE(bag.addFromXml("<r><b>2</b><c>&bogus;</c></r>", true));
  // The root element is never closed.
  EXPECT_FALSE(bag.addFromXml("<r><b>2</b><c>3</c>", true));
  EXPECT_EQ(bag.flattenForDisplay(";"), "prior = \"kept\";a = \"1\"");

  // A successful replace must also clear an earlier error, not only the entries.
  bag.setError(5, "old");
  ASSERT_TRUE(bag.addFromXml("<r><b>2</b></r>", true));
  EXPECT_EQ(bag.flattenForDisplay(";"), "b = \"2\"");
  EXPECT_FALSE(bag.hasError());
}

TEST_F(PropertyBagXmlTest, InvalidUtf8IsCarriedWithoutHarm) {
  PropertyBag bag;
  // Bytes that are not valid UTF-8, in a value and in a tag name, must pass through unchanged and
  // stay findable by the same bytes.
  ASSERT_TRUE(bag.addFromXml("<r><v>a\xC3(\xFF\xFE\x80z</v><\xE2\x82n>1</\xE2\x82n></r>"));
  EXPECT_EQ(bag.get("v"), "a\xC3(\xFF\xFE\x80z");
  EXPECT_EQ(bag.get("\xE2\x82n"), "1");
}

// ---------------------------------------------------------------------------------------------
// Text spans: where each entry's text stands in the document as written

struct SpanCase {
  const char* label;
  std::string xml;
  // A bag's span comes before the spans of the entries it holds.
  std::vector<std::string> texts;  // the document's text under each entry's span, depth first
};

TEST_F(PropertyBagXmlTest, SpansPointAtEachEntrysTextAsWritten) {
  const std::vector<SpanCase> cases = {
      {"leaf elements", "<r><a>1</a><b>two</b></r>", {"1", "two"}},
      {"a bag spans the text of all it holds",
       "<r><p><n>x</n><v><w>y</w></v></p></r>",
       {"x</n><v><w>y", "x", "y", "y"}},
      {"references stay as written", "<r><v>pass&#119;ord&quot;</v></r>", {"pass&#119;ord&quot;"}},
      {"attributes are not text", "<r><v a=\"1\" b='>'>s</v></r>", {"s"}},
      {"CDATA and text pieces", "<r><v><![CDATA[a<b]]>c&amp;</v></r>", {"a<b]]>c&amp;"}},
      {"comments between pieces", "<r><v>a<!--c-->b</v></r>", {"a<!--c-->b"}},
      {"empty elements", "<r><e/><f></f><g><h/></g></r>", {"", "", "", ""}},
      {"line ends as written", "<r><v>a\r\nb</v><w>c</w></r>", {"a\r\nb", "c"}},
      {"blanks kept", "<r>\n <v>  x </v>\n</r>", {"  x "}},
      {"text beside elements", "<r><p>t<x>1</x>u</p></r>", {"t<x>1</x>u", "1"}},
      {"declaration and byte order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><v>1</v></r>",
       {"1"}},
  };
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyBag bag;
    std::vector<PropertyBag::XmlTextSpan> spans;
    ASSERT_TRUE(bag.addFromXmlWithSpans(c.xml, &spans));
    std::vector<std::string> texts;
    for (const PropertyBag::XmlTextSpan& span : spans) {
      // Checks the bounds before substr so a bad span fails the assertion rather than throwing.
      ASSERT_LE(span.begin, span.end);
      ASSERT_LE(span.end, c.xml.size());
      texts.push_back(c.xml.substr(span.begin, span.end - span.begin));
    }
    EXPECT_EQ(texts, c.texts);
    PropertyBag plain;
    ASSERT_TRUE(plain.addFromXml(c.xml));
    // Asking for spans must not change what ends up in the bag.
    EXPECT_EQ(bag, plain);
  }
}

TEST_F(PropertyBagXmlTest, NoSpansForADocumentReadAfterReencoding) {
  // pugixml reads a Latin-1 document from a converted copy: no offset would point into the text.
  const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><v>\xE9</v></r>";
  PropertyBag plain;
  ASSERT_TRUE(plain.addFromXml(latin1));
  PropertyBag bag;
  bag.add("prior", "kept");
  std::vector<PropertyBag::XmlTextSpan> spans;
  // addFromXml accepts this document, yet the span variant refuses it and leaves both the bag and
  // the span list untouched.
  EXPECT_FALSE(bag.addFromXmlWithSpans(latin1, &spans));
  EXPECT_EQ(bag.flattenForDisplay(";"), "prior = \"kept\"");
  EXPECT_TRUE(spans.empty());
}

TEST_F(PropertyBagXmlTest, SpansOfEntriesAddedToABagCountOnlyTheNewEntries) {
  PropertyBag bag;
  bag.add("prior", "kept");
  // Stale spans already in the vector must be replaced, not appended to.
  std::vector<PropertyBag::XmlTextSpan> spans = {{1, 2}, {3, 4}, {5, 6}};
  ASSERT_TRUE(bag.addFromXmlWithSpans("<r><a>xyz</a></r>", &spans));
  ASSERT_EQ(spans.size(), 1u);
  // "<r><a>" is 6 characters, so "xyz" runs from offset 6 to 9, counted in the new document
  // regardless of the bag's prior entry.
  EXPECT_EQ(spans[0].begin, 6u);
  EXPECT_EQ(spans[0].end, 9u);
}

// ---------------------------------------------------------------------------------------------
// Documents that are refused

struct RefusedCase {
  const char* label;
  std::string xml;
};

TEST_F(PropertyBagXmlTest, RefusesMalformedDocumentsWithOneQuietLogLine) {
  const std::vector<RefusedCase> cases = {
      {"empty", ""},
      {"not XML", "S3CR3T"},
      {"unclosed", "<r><v>S3CR3T</v>"},
      {"mismatched tags", "<r><v>S3CR3T</w></r>"},
      {"two roots", "<r><v>S3CR3T</v></r><r/>"},
      {"no root element", "<?xml version=\"1.0\"?><!--S3CR3T-->"},
      {"text before the root", "S3CR3T<r/>"},
      {"text after the root", "<r/>S3CR3T"},
      {"CDATA outside the root", "<r/><![CDATA[S3CR3T]]>"},
      {"'<' in an attribute", "<r><v a=\"<\">S3CR3T</v></r>"},
      {"doctype", "<!DOCTYPE r><r><v>S3CR3T</v></r>"},
      {"doctype with system id", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>"},
      {"internal entity declaration", "<!DOCTYPE r [<!ENTITY s \"S3CR3T\">]><r><v>&s;</v></r>"},
      {"external entity declaration",
       "<!DOCTYPE r [<!ENTITY s SYSTEM \"file:///etc/passwd\">]><r><v>&s;</v></r>"},
      {"nested entity expansion",
       "<!DOCTYPE r [<!ENTITY a \"S3CR3T\"><!ENTITY b \"&a;&a;&a;&a;\">]><r><v>&b;</v></r>"},
      {"unknown entity in a value", "<r><v>S3CR3T&nbsp;</v></r>"},
      {"unknown entity in ignored text", "<r>&x;<v>S3CR3T</v></r>"},
      {"unknown entity in mixed content", "<r><p>&x;<v>S3CR3T</v></p></r>"},
      {"unknown entity in an attribute", "<r><v a=\"&x;\">S3CR3T</v></r>"},
      {"unknown entity in the root's attribute", "<r a=\"&x;\"><v>S3CR3T</v></r>"},
      {"reference without semicolon", "<r><v>S3CR3T &amp</v></r>"},
      {"bare ampersand", "<r><v>S3CR3T & more</v></r>"},
      {"empty reference", "<r><v>S3CR3T&;</v></r>"},
      {"empty character reference", "<r><v>S3CR3T&#;</v></r>"},
      {"empty hex reference", "<r><v>S3CR3T&#x;</v></r>"},
      {"upper-case X", "<r><v>S3CR3T&#X41;</v></r>"},
      {"bad hex digits", "<r><v>S3CR3T&#xZZ;</v></r>"},
      {"signed reference", "<r><v>S3CR3T&#-65;</v></r>"},
      {"NUL reference", "<r><v>S3CR3T&#0;</v></r>"},
      {"control character reference", "<r><v>S3CR3T&#x1;</v></r>"},
      {"surrogate reference", "<r><v>S3CR3T&#xD800;</v></r>"},
      {"beyond Unicode", "<r><v>S3CR3T&#x110000;</v></r>"},
      {"overflowing reference", "<r><v>S3CR3T&#99999999999999999999;</v></r>"},
      {"too deep", NestedDocument(65)},
  };
  // Drains anything logged so far so each case counts only its own lines.
  NewLogLines();
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyBag bag;
    bag.add("prior", "kept");
    EXPECT_FALSE(bag.addFromXml(c.xml));
    // Each document is tried both appending and replacing, so each case must log exactly two
    // lines.
    EXPECT_FALSE(bag.addFromXml(c.xml, true));
    EXPECT_EQ(bag.flattenForDisplay(";"), "prior = \"kept\"");
    std::vector<std::string> lines = NewLogLines();
    ASSERT_EQ(lines.size(), 2u);  // one per refused call
    for (const std::string& line : lines) {
      // The line must be at debug level, give an offset and carry none of the document's text.
      EXPECT_NE(line.find(" DEBUG tellbus "), std::string::npos) << line;
      EXPECT_NE(line.find("offset"), std::string::npos) << line;
      EXPECT_EQ(line.find("S3CR3T"), std::string::npos) << line;
      EXPECT_EQ(line.find("passwd"), std::string::npos) << line;
    }
  }
}

TEST_F(PropertyBagXmlTest, RefusalIsNotLoggedAboveDebug) {
  // Raising the level to info must suppress the refusal's debug line.
  SetLogLevel(kLogInfo);
  NewLogLines();
  PropertyBag bag;
  EXPECT_FALSE(bag.addFromXml("<r>"));
  EXPECT_TRUE(NewLogLines().empty());
}

}  // namespace
}  // namespace CORE
