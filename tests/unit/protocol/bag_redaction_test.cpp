/*
 * Checks that FlattenBagRedacted renders a property bag as flattenForDisplay would, except that
 * each entry IsSecretBagEntry accepts, at any nesting depth, shows REDACTED, and that the bag
 * passed in is left unchanged. The expected text is built by overwriting the secret entries of a
 * second bag and flattening it, so the test follows any change in the display format. The name
 * test pins the matching rule: case is ignored, but the whole name must match.
 */
#include "xmlapi/protocol/bag_redaction.h"

#include <gtest/gtest.h>

#include <string>

namespace xmlapi {
namespace {

// A "StartSession"-shaped bag with a secret at every level and entries of every type.
CORE::PropertyBag BagWithSecrets() {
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
  // This name begins with a secret name but is not one, so the first test expects its value to be
  // shown in full.
  bag.add("PASSWORDHINT", "not a secret");
  return bag;
}

TEST(BagRedactionTest, SecretsAtAnyDepthAreReplacedAndEverythingElseShown) {
  CORE::PropertyBag bag = BagWithSecrets();
  CORE::PropertyBag expected = bag;
  expected.set("PASSWORD", "REDACTED");
  expected.set("SmartCardPin", "REDACTED");
  CORE::PropertyBag* cloud = expected.getBagPtr("ENTRAAUTH");
  cloud->set("RDPASSERTION", "REDACTED");
  cloud->getBagPtr("INNER")->set("password", "REDACTED");

  std::string text = FlattenBagRedacted(bag);
  EXPECT_EQ(text, expected.flattenForDisplay());
  // Each secret must be absent from the whole text, not just from its own entry; for the assertion
  // only its leading segment is searched.
  for (const char* secret : {"Pa55word!", "246810", "eyQaoUjfSbNXDvK3KjS7", "lower-case-secret"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(text.find("PASSWORDHINT = \"not a secret\""), std::string::npos) << text;
}

TEST(BagRedactionTest, LeavesTheBagItselfAlone) {
  CORE::PropertyBag bag = BagWithSecrets();
  CORE::PropertyBag before = bag;
  FlattenBagRedacted(bag, "; ");
  EXPECT_EQ(bag, before);
}

TEST(BagRedactionTest, SecretNames) {
  for (const char* name : {"PASSWORD", "password", "SMARTCARDPIN", "RDPAssertion"}) {
    EXPECT_TRUE(IsSecretBagEntry(name)) << name;
  }
  for (const char* name : {"PASSWORDS", "PIN", "", "DOMAINNAME", "passwordEncrypted"}) {
    EXPECT_FALSE(IsSecretBagEntry(name)) << name;
  }
}

}  // namespace
}  // namespace xmlapi
