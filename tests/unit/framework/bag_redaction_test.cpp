/*
 * Tests the bag redaction helpers. FlattenBagRedacted renders like flattenForDisplay but replaces
 * secret values with "REDACTED". IsSecretBagEntry decides which names are secret.
 * SecretEntryPositions lists secret entries by depth-first index, and WipeSecretEntries clears
 * secret values in place. Bags are built by hand or parsed from XML requests, where a param counts
 * as secret by the text of its name child.
 */
#include "xmlapi/framework/bag_redaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xmlapi {
namespace {

// A "StartSession"-shaped bag with a secret at every level and entries of every type.
CORE::PropertyBag BagWithSecrets() {
  // Nested bag whose assertion is secret. It holds a further bag with a lower-case "password", so
  // redaction must reach two levels down and ignore case.
  CORE::PropertyBag cloud;
  cloud.add("RDPASSERTION", "eyQaoUjfSbNXDvK3KjS7.assertion");
  cloud.add("CORRELATIONID", "nonce-1");
  CORE::PropertyBag deeper;
  deeper.add("password", "lower-case-secret");
  cloud.addBag("INNER", deeper);

  CORE::PropertyBag bag;
  bag.add("USERNAME", "alice");
  bag.add("PASSWORD", "Pa55word!");
  bag.add("SmartCardPin", "246810");
  bag.addBag("ENTRAAUTH", cloud);
  bag.addBool("SENDERRORCODE", true);
  bag.addInt("COUNT", 7);
  bag.addInt64("SESSIONTTL", 36000000);
  bag.addBinary("BLOB", std::string("ab").data(), 2);
  // A name that only begins with a secret word must stay visible.
  bag.add("PASSWORDHINT", "not a secret");
  return bag;
}

TEST(BagRedactionTest, SecretsAtAnyDepthAreReplacedAndEverythingElseShown) {
  CORE::PropertyBag bag = BagWithSecrets();
  // The expected bag is the original with exactly the four secrets replaced. Equal flattened text
  // shows nothing else changed, including the bool, int, int64 and binary entries.
  CORE::PropertyBag expected = bag;
  expected.set("PASSWORD", "REDACTED");
  expected.set("SmartCardPin", "REDACTED");
  CORE::PropertyBag* cloud = expected.getBagPtr("ENTRAAUTH");
  cloud->set("RDPASSERTION", "REDACTED");
  cloud->getBagPtr("INNER")->set("password", "REDACTED");

  std::string text = FlattenBagRedacted(bag);
  EXPECT_EQ(text, expected.flattenForDisplay());
  for (const char* secret : {"Pa55word!", "246810", "eyQaoUjfSbNXDvK3KjS7", "lower-case-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("PASSWORDHINT = \"not a secret\""), std::string::npos) << text;
}

TEST(BagRedactionTest, LeavesTheBagItselfAlone) {
  CORE::PropertyBag bag = BagWithSecrets();
  CORE::PropertyBag before = bag;
  // Uses a custom separator; the bag passed in must compare equal afterwards.
  FlattenBagRedacted(bag, "; ");
  EXPECT_EQ(bag, before);
}

TEST(BagRedactionTest, SecretNames) {
  for (const char* name :
       {"PASSWORD", "password", "Password", "oldPassword", "NEWPASSWORD1", "newpassword2",
        "SMARTCARDPIN", "smartcardpin", "pin", "PIN", " password\n", "RDPAssertion"}) {
    EXPECT_TRUE(IsSecretBagEntry(name)) << name;
  }
  // Plurals, empty names, "Encrypted" suffixes and inner spaces are not secret.
  for (const char* name : {"PASSWORDS", "", "DOMAINNAME", "passwordEncrypted", "newPassword",
                           "pass word", "smartCardPinEncrypted"}) {
    EXPECT_FALSE(IsSecretBagEntry(name)) << name;
  }
}

// A parsed request: a parameter is secret by the name it carries, not by its element's name.
CORE::PropertyBag ParsedRequest(const std::string& params) {
  CORE::PropertyBag request;
  // Checks the XML parsed, so a broken case fails here rather than passing for lack of content.
  EXPECT_TRUE(request.addFromXml("<broker><do-submit-authentication><screen><params>" + params +
                                 "</params></screen></do-submit-authentication></broker>"));
  return request;
}

std::string Param(const std::string& name, const std::string& values) {
  return "<param><name>" + name + "</name><values>" + values + "</values></param>";
}

TEST(BagRedactionTest, ParametersNamingASecretShowOnlyTheirName) {
  struct Case {
    const char* what;
    std::string params;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"capital",
       Param("Password", "<value>Pw-1\"tail</value>"),
       {"name = \"Password\"", "value = \"REDACTED\""}},
      {"reference",
       Param("pass&#119;ord", "<value a=\"1\">Pw-1\"tail</value>"),
       {"name = \"password\"", "value = \"REDACTED\""}},
      {"upper-case tags",
       "<PARAM><NAME>smartcardpin</NAME><VALUES><VALUE>Pw-1\"tail</VALUE></VALUES></PARAM>",
       {"NAME = \"smartcardpin\"", "VALUE = \"REDACTED\""}},
      {"several values",
       Param("newPassword1", "<value>Pw-1\"tail</value><value>Pw-1</value>"),
       {"value = \"REDACTED\"\r\n", "value = \"REDACTED\""}},
      {"nested value",
       Param("pin", "<value><x>Pw-1\"tail</x></value>"),
       {"value.x = \"REDACTED\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A harmless username param in the same request must stay shown, so only the secret param is
    // hidden.
    CORE::PropertyBag request = ParsedRequest(Param("username", "<value>bob</value>") + c.params);
    std::string text = FlattenBagRedacted(request);
    EXPECT_EQ(text.find("Pw-1"), std::string::npos) << text;
    EXPECT_EQ(text.find("tail"), std::string::npos) << text;
    EXPECT_NE(text.find("param.values.value = \"bob\""), std::string::npos) << text;
    for (const std::string& shown : c.shown) {
      EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    }
  }
}

TEST(BagRedactionTest, SecretPositionsFollowTheDepthFirstOrder) {
  // 0 a, 1 p, 2 p.name, 3 p.values, 4 p.values.value, 5 password, 6 q, 7 q.PIN
  CORE::PropertyBag bag;
  ASSERT_TRUE(
      bag.addFromXml("<r><a>1</a><p><name>Password</name><values><value>s</value></values></p>"
                     "<password>s</password><q><PIN>1</PIN></q></r>"));
  // Position 3 is the values of the param named Password, and its name at 2 stays shown; 5 and 7
  // are matched by their own element names.
  EXPECT_EQ(SecretEntryPositions(bag), (std::vector<size_t>{3, 5, 7}));
  EXPECT_TRUE(SecretEntryPositions(ParsedRequest(Param("domain", "<value>X</value>"))).empty());
}

// The handlers are given nested bags that share the parsed request's contents: wiping the
// request must reach them.
TEST(BagRedactionTest, WipeReachesTheBagsHandlersHold) {
  CORE::PropertyBag request =
      ParsedRequest(Param("username", "<value>bob</value>") +
                    Param("PASSWORD", "<value>Pw-1</value><value>Pw-2</value>") +
                    Param("smartCardPIN", "<value>1234</value>") + "<pin>4321</pin>");
  // Taken before the wipe; the wipe must still reach it through the shared contents.
  CORE::PropertyBag handler_view = request.getBag("do-submit-authentication");
  CORE::PropertyBag flat;
  flat.add("username", "bob");
  flat.add("Password", "Pw-1");
  flat.add("oldpassword", "Pw-2");

  WipeSecretEntries(request);
  WipeSecretEntries(flat);

  for (const CORE::PropertyBag* bag : {&request, &handler_view, &flat}) {
    std::string text = bag->flattenForDisplay();
    for (const char* secret : {"Pw-1", "Pw-2", "1234", "4321"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
    EXPECT_NE(text.find("\"bob\""), std::string::npos) << text;
  }
  // The wipe clears values only; the param's name stays readable.
  EXPECT_NE(handler_view.flattenForDisplay().find("param.name = \"PASSWORD\""), std::string::npos);
}

}  // namespace
}  // namespace xmlapi
