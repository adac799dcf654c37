/*
 * Checks RedactSecrets, which parses a broker XML document and rewrites it with the text of each
 * secret parameter replaced by REDACTED, and checks the two log helpers built on it. Each Leaks
 * case gives the parameters written after a fixed username parameter, the parameters the redacted
 * document must contain, and the strings that must never reach the log. The same table drives the
 * direct check, the traced-XML log check and the property-bag log check. A document the parser
 * refuses gives kFailed and empty output, and the log helpers print only while SetTraceBrokerXml
 * is on.
 */
#include "xmlapi/protocol/redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tellbus/property_bag.h"
#include "tests/unit/common/log_capture.h"

namespace xmlapi {
namespace {

// A parameter as the client writes it; `name` and `value` are inserted as written (markup and
// references included).
std::string Param(const std::string& name, const std::string& value,
                  const std::string& value_open = "<value>") {
  // value_open replaces only the opening value tag, so a case can add attributes while the closing
  // tag stays a plain </value>.
  return "<param><name>" + name + "</name><values>" + value_open + value +
         "</value></values></param>";
}

std::string Document(const std::string& params) {
  return "<?xml version=\"1.0\"?><broker version=\"15.0\"><do-submit-authentication><screen>"
         "<name>windows-password</name><params>" +
         params + "</params></screen></do-submit-authentication></broker>";
}

// The first parameter of most documents; its value must survive every redaction, and the bag log
// test looks for it.
const std::string kUser = Param("username", "bob");

// The ways a secret was found to slip past a redaction that read the text instead of the
// document, each with the secret it must hide.
struct Leak {
  const char* what;
  std::string params;    // the secret's parameters, written after kUser
  std::string redacted;  // the same parameters as the log must show them
  // When markup splits a value, each piece is listed, since either piece alone would leak part of
  // the secret.
  std::vector<std::string> secrets;
};

// Built once on first use and shared by all three table-driven tests.
const std::vector<Leak>& Leaks() {
  // The expected outputs show the rules the redactor keeps: names match in any case after
  // references are resolved and blanks trimmed, value attributes stay as written, CDATA stays
  // CDATA, several values collapse into one REDACTED value, a secret element counts like a
  // parameter, and text broken by comments or child elements is replaced from its first piece to
  // its last.
  static const std::vector<Leak> leaks = {
      {"lower case",
       Param("password", "Pw-lower-1"),
       Param("password", "REDACTED"),
       {"Pw-lower-1"}},
      {"capital",
       Param("Password", "Pw-capital-1"),
       Param("Password", "REDACTED"),
       {"Pw-capital-1"}},
      {"upper case",
       Param("PASSWORD", "Pw-upper-1"),
       Param("PASSWORD", "REDACTED"),
       {"Pw-upper-1"}},
      {"character reference in the name",
       Param("pass&#119;ord", "Pw-reference-1"),
       Param("pass&#119;ord", "REDACTED"),
       {"Pw-reference-1"}},
      {"hex reference in the name",
       Param("&#x70;assword", "Pw-hex-1"),
       Param("&#x70;assword", "REDACTED"),
       {"Pw-hex-1"}},
      {"attribute on the value",
       Param("password", "Pw-attribute-1", "<value a=\"1\">"),
       Param("password", "REDACTED", "<value a=\"1\">"),
       {"Pw-attribute-1"}},
      {"attribute holding the closing tag",
       Param("password", "Pw-attribute-2", "<value a=\"&lt;/value>\" b='>'>"),
       Param("password", "REDACTED", "<value a=\"&lt;/value>\" b='>'>"),
       {"Pw-attribute-2"}},
      {"double quote in the value",
       Param("password", "Pw\"quote-tail-1"),
       Param("password", "REDACTED"),
       {"quote-tail-1", "Pw\""}},
      {"escaped quote in the value",
       Param("password", "Pw&quot;quote-tail-2"),
       Param("password", "REDACTED"),
       {"quote-tail-2"}},
      {"markup characters in the value",
       Param("password", "a&lt;/value&gt;Pw-markup-1"),
       Param("password", "REDACTED"),
       {"Pw-markup-1"}},
      {"CDATA value",
       Param("password", "<![CDATA[Pw-cdata-1</value>]]>"),
       Param("password", "<![CDATA[REDACTED]]>"),
       {"Pw-cdata-1"}},
      {"value split by a comment",
       Param("password", "Pw-<!-- note -->split-1"),
       Param("password", "REDACTED"),
       {"Pw-", "split-1"}},
      {"blanks around the name",
       Param(" password\n", "Pw-blanks-1"),
       Param(" password\n", "REDACTED"),
       {"Pw-blanks-1"}},
      {"several values",
       "<param><name>password</name><values><value>Pw-first-1</value><value>Pw-second-1</value>"
       "</values></param>",
       Param("password", "REDACTED"),
       {"Pw-first-1", "Pw-second-1"}},
      {"two password parameters",
       Param("password", "Pw-one-1") + Param("Password", "Pw-two-1"),
       Param("password", "REDACTED") + Param("Password", "REDACTED"),
       {"Pw-one-1", "Pw-two-1"}},
      {"password change",
       Param("oldPassword", "Pw-old-1") + Param("NEWPASSWORD1", "Pw-new-1") +
           Param("newpassword2", "Pw-new-2"),
       Param("oldPassword", "REDACTED") + Param("NEWPASSWORD1", "REDACTED") +
           Param("newpassword2", "REDACTED"),
       {"Pw-old-1", "Pw-new-1", "Pw-new-2"}},
      {"smart-card PIN",
       Param("smartCardPIN", "Pin-camel-1"),
       Param("smartCardPIN", "REDACTED"),
       {"Pin-camel-1"}},
      {"smart-card PIN upper case",
       Param("SMARTCARDPIN", "Pin-upper-1"),
       Param("SMARTCARDPIN", "REDACTED"),
       {"Pin-upper-1"}},
      {"smart-card PIN lower case",
       Param("smartcardpin", "Pin-lower-1"),
       Param("smartcardpin", "REDACTED"),
       {"Pin-lower-1"}},
      {"smart-card PIN with a reference",
       Param("smartCard&#80;IN", "Pin-reference-1"),
       Param("smartCard&#80;IN", "REDACTED"),
       {"Pin-reference-1"}},
      {"smart-card PIN with a quote",
       Param("smartCardPIN", "12\"Pin-quote-1"),
       Param("smartCardPIN", "REDACTED"),
       {"Pin-quote-1"}},
      {"password and PIN",
       Param("password", "Pw-both-1") + Param("smartCardPIN", "Pin-both-1"),
       Param("password", "REDACTED") + Param("smartCardPIN", "REDACTED"),
       {"Pw-both-1", "Pin-both-1"}},
      {"PIN passed over a security context",
       Param("pin", "Pin-gssapi-1"),
       Param("pin", "REDACTED"),
       {"Pin-gssapi-1"}},
      {"upper-case element names",
       "<PARAM><NAME>password</NAME><VALUES><VALUE>Pw-tags-1</VALUE>"
       "</VALUES></PARAM>",
       "<PARAM><NAME>password</NAME><VALUES><VALUE>REDACTED</VALUE></VALUES></PARAM>",
       {"Pw-tags-1"}},
      {"secret as an element of its own",
       "<password>Pw-element-1</password>",
       "<password>REDACTED</password>",
       {"Pw-element-1"}},
      // From the first piece of text to the last, markup between included.
      {"value holding elements",
       Param("password", "<x>Pw-nested-1</x><y>Pw-nested-2</y>"),
       Param("password", "<x>REDACTED</y>"),
       {"Pw-nested-1", "Pw-nested-2"}},
  };
  return leaks;
}

// The whole output must equal the rebuilt document, so nothing outside a secret's text, not even
// the XML declaration, may change.
TEST(RedactionTest, BlanksEverySecretOfTheParsedDocument) {
  for (const Leak& leak : Leaks()) {
    SCOPED_TRACE(leak.what);
    CORE::corestring redacted;
    EXPECT_EQ(RedactSecrets(Document(kUser + leak.params), &redacted), RedactionResult::kRedacted);
    EXPECT_EQ(redacted, Document(kUser + leak.redacted));
  }
}

// passwordHint and remember-password contain a secret name but are not one, so the output equals
// the input and the result reports nothing to redact.
TEST(RedactionTest, DocumentWithoutSecretsIsShownAsWritten) {
  const std::string xml =
      Document(kUser + Param("domain", "EXAMPLE") + Param("passwordHint", "not secret") +
               Param("remember-password", "true"));
  CORE::corestring redacted;
  EXPECT_EQ(RedactSecrets(xml, &redacted), RedactionResult::kNothingToRedact);
  EXPECT_EQ(redacted, xml);
}

// An empty password still counts as found, but the output keeps the empty value rather than
// inserting REDACTED.
TEST(RedactionTest, EmptySecretCountsAsRedacted) {
  const std::string xml = Document(Param("password", ""));
  CORE::corestring redacted;
  EXPECT_EQ(RedactSecrets(xml, &redacted), RedactionResult::kRedacted);
  EXPECT_EQ(redacted, xml);
}

// A document the reader refuses shows nothing: its secrets cannot be found.
TEST(RedactionTest, UnreadableDocumentIsNotShown) {
  // Each of these is refused: an unclosed root, an undeclared entity, a DOCTYPE, an ISO-8859-1
  // declaration holding a byte above 0x7F, and plain text.
  const std::vector<std::string> unreadable = {
      "<broker>" + Param("password", "Pw-unclosed-1"),
      Document(Param("password", "Pw-entity-1&nbsp;")),
      "<!DOCTYPE broker><broker>" + Param("password", "Pw-doctype-1") + "</broker>",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><broker>" +
          Param("password", "Pw-latin-\xE9") + "</broker>",
      "password = \"Pw-flat-1\"",
  };
  for (const std::string& xml : unreadable) {
    // Preset to stale, so the check shows that a failure clears the output rather than leaving it
    // untouched.
    CORE::corestring redacted = "stale";
    EXPECT_EQ(RedactSecrets(xml, &redacted), RedactionResult::kFailed) << xml;
    EXPECT_TRUE(redacted.empty()) << xml;
  }
}

// A text as a log record shows it: a line break inside a record is followed by a tab.
std::string AsLogged(std::string text) {
  // Inserts a tab after each line break and resumes the search two characters on, past the break
  // and the tab just added; for example "a\nb" becomes "a\n\tb".
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2)) {
    text.insert(at + 1, "\t");
  }
  return text;
}

class RedactionLogTest : public ::testing::Test {
 protected:
  // Tracing is on for every test in this fixture and turned off again afterwards, so later tests
  // start with it off.
  void SetUp() override { SetTraceBrokerXml(true); }
  void TearDown() override { SetTraceBrokerXml(false); }
};

TEST_F(RedactionLogTest, TracedRequestNeverShowsASecret) {
  for (const Leak& leak : Leaks()) {
    SCOPED_TRACE(leak.what);
    testing::LogCapture log;
    // The expected text goes through AsLogged because a secret name containing a newline puts a
    // line break inside the logged record.
    logRedactedXml("ProcessClientRequest", Document(kUser + leak.params));
    EXPECT_TRUE(log.Contains(AsLogged(Document(kUser + leak.redacted)))) << log.Text();
    for (const std::string& secret : leak.secrets) {
      EXPECT_FALSE(log.Contains(secret)) << secret << "\n" << log.Text();
    }
  }
}

TEST_F(RedactionLogTest, RequestBagNeverShowsASecret) {
  for (const Leak& leak : Leaks()) {
    SCOPED_TRACE(leak.what);
    CORE::PropertyBag requests;
    // The bag is built from the unredacted document, so logRedactedBag must find the secrets by
    // entry name on its own.
    ASSERT_TRUE(requests.addFromXml(Document(kUser + leak.params)));
    testing::LogCapture log;
    logRedactedBag("Req Bag:", requests);
    EXPECT_TRUE(log.Contains("Req Bag:")) << log.Text();
    EXPECT_FALSE(log.Contains("Req Bag: ")) << log.Text();  // the redacted shape
    EXPECT_TRUE(log.Contains(" = \"REDACTED\"")) << log.Text();
    // Nested entries are named by their element path, and the username value still appears in
    // full.
    EXPECT_TRUE(log.Contains("param.values.value = \"bob\"")) << log.Text();
    for (const std::string& secret : leak.secrets) {
      EXPECT_FALSE(log.Contains(secret)) << secret << "\n" << log.Text();
    }
  }
}

// The label is followed by a blank when nothing was redacted and by a line break when something
// was; a document that cannot be redacted is replaced by a note.
TEST_F(RedactionLogTest, LineShapes) {
  const std::string plain = Document(kUser);
  const std::string secret = Document(Param("password", "Pw-shape-1"));
  const std::string unreadable = "<broker>" + Param("password", "Pw-shape-2");
  {
    testing::LogCapture log;
    logRedactedXml("ProcessClientRequest", plain);
    EXPECT_TRUE(log.Contains("ProcessClientRequest " + plain)) << log.Text();
  }
  {
    testing::LogCapture log;
    logRedactedXml("ProcessClientRequest", secret);
    // The redacted document must appear, but not straight after the label and a blank, which is
    // the shape used when nothing is redacted.
    EXPECT_TRUE(log.Contains(Document(Param("password", "REDACTED")))) << log.Text();
    EXPECT_TRUE(log.Contains("ProcessClientRequest")) << log.Text();
    EXPECT_FALSE(log.Contains("ProcessClientRequest <")) << log.Text();
  }
  {
    testing::LogCapture log;
    logRedactedXml("ProcessClientRequest", unreadable);
    // No part of the refused document, not even its root tag, reaches the log.
    EXPECT_TRUE(log.Contains("ProcessClientRequest failed to redact.")) << log.Text();
    EXPECT_FALSE(log.Contains("<broker>")) << log.Text();
  }
}

// Runs the same calls with tracing off and then on. Each line appears only when tracing is on, and
// no piece of a secret appears in either run, including text after an embedded quote and the value
// of a name with blanks around it.
TEST(RedactionTest, BagIsLoggedBlankedAndOnlyWhileXmlIsTraced) {
  CORE::PropertyBag params;
  params.add("username", "bob");
  params.add("Password", "s3cret\"tail");
  params.add("SMARTCARDPIN", "1234\"pin-tail");
  params.add(" password\n", "blank-name");
  for (bool traced : {false, true}) {
    testing::LogCapture log;
    // Cleared before the checks, so a failing expectation cannot leave tracing on for later tests.
    SetTraceBrokerXml(traced);
    logRedactedBag("params:", params);
    logRedactedXml("ProcessClientRequest", Document(kUser));
    SetTraceBrokerXml(false);
    EXPECT_EQ(log.Contains("params:"), traced) << log.Text();
    EXPECT_EQ(log.Contains("username = \"bob\""), traced) << log.Text();
    EXPECT_EQ(log.Contains("Password = \"REDACTED\""), traced) << log.Text();
    EXPECT_EQ(log.Contains("SMARTCARDPIN = \"REDACTED\""), traced) << log.Text();
    EXPECT_EQ(log.Contains("ProcessClientRequest <?xml"), traced) << log.Text();
    // tail follows the embedded quote in both secret values, so this catches a remainder of either
    // value.
    for (const char* secret : {"s3cret", "tail", "1234", "blank-name"}) {
      EXPECT_FALSE(log.Contains(secret)) << log.Text();
    }
  }
}

TEST(RedactionTest, BagWithoutSecretsKeepsTheUnredactedShape) {
  CORE::PropertyBag params;
  params.add("username", "bob");
  testing::LogCapture log;
  SetTraceBrokerXml(true);
  logRedactedBag("params:", params);
  SetTraceBrokerXml(false);
  // With nothing redacted, the label is followed by a blank and the entry, and the line ends with
  // a line break.
  EXPECT_TRUE(log.Contains("params: username = \"bob\"\n")) << log.Text();
}

}  // namespace
}  // namespace xmlapi
