#include "xmlapi/protocol/redaction.h"

#include <gtest/gtest.h>

#include <string>

#include "tellbus/property_bag.h"
#include "tests/unit/common/log_capture.h"

namespace xmlapi {
namespace {

std::string Param(const std::string& name, const std::string& value) {
  return "<param><name>" + name + "</name><values><value>" + value + "</value></values></param>";
}

TEST(RedactionTest, BlanksEverySecretInEveryForm) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"xml password", Param("username", "bob") + Param("password", "s3cret"),
       Param("username", "bob") + Param("password", "REDACTED")},
      {"password and pin", Param("password", "pw") + Param("smartCardPIN", "1234"),
       Param("password", "REDACTED") + Param("smartCardPIN", "REDACTED")},
      {"password change",
       Param("oldPassword", "a") + Param("newPassword1", "b") + Param("newPassword2", "b"),
       Param("oldPassword", "REDACTED") + Param("newPassword1", "REDACTED") +
           Param("newPassword2", "REDACTED")},
      {"two passwords", Param("password", "x") + Param("password", "y"),
       Param("password", "REDACTED") + Param("password", "REDACTED")},
      {"flattened parameter", "name = \"password\"\r\nvalue = \"pw\"",
       "name = \"password\"\r\nvalue = \"REDACTED\""},
      {"flattened named values", "password = \"pw\"\r\nsmartCardPIN = \"99\"\r\npin = \"7\"",
       "password = \"REDACTED\"\r\nsmartCardPIN = \"REDACTED\"\r\npin = \"REDACTED\""},
      {"gssapi pin", Param("pin", "4321"), Param("pin", "REDACTED")},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(RedactSecrets(text), RedactionResult::kRedacted) << c.what;
    EXPECT_EQ(text, c.expected) << c.what;
  }
}

TEST(RedactionTest, TextWithoutSecretsIsUnchanged) {
  std::string text = Param("username", "bob") + Param("domain", "EXAMPLE");
  std::string original = text;
  EXPECT_EQ(RedactSecrets(text), RedactionResult::kNothingToRedact);
  EXPECT_EQ(text, original);
}

TEST(RedactionTest, MissingMarkerFails) {
  for (std::string text : {std::string("<name>password</name><values>"),
                           std::string("<name>password</name><value>unterminated"),
                           std::string("password = \"never closed")}) {
    EXPECT_EQ(RedactSecrets(text), RedactionResult::kFailed) << text;
  }
}

TEST(RedactionTest, BagIsLoggedBlankedAndOnlyWhileXmlIsTraced) {
  CORE::PropertyBag params;
  params.add("username", "bob");
  params.add("password", "s3cret");
  for (bool traced : {false, true}) {
    testing::LogCapture log;
    SetTraceBrokerXml(traced);
    logRedactedBag("params:", params);
    SetTraceBrokerXml(false);
    EXPECT_EQ(log.Contains("params:"), traced);
    EXPECT_EQ(log.Contains("password = \"REDACTED\""), traced) << log.Text();
    EXPECT_FALSE(log.Contains("s3cret")) << log.Text();
  }
}

}  // namespace
}  // namespace xmlapi
