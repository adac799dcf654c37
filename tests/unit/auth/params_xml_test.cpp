/*
 * Tests the conversion between a property bag of name/value pairs and the `<params>` XML form, in
 * both directions. bagToParamsXml merges each run of adjacent entries whose names match without
 * regard to case into one param. paramsXmlToBag turns every value of a named param back into one
 * pair, appended to an output bag. Its input comes from running XML through the request parser in
 * ParsedChild, so the tests see the bag shape a real request produces. A round trip ties the two
 * directions together, and the last test checks clientAcceptsSha256Thumbprint against the
 * algorithm list in a parsed request.
 */
#include "xmlapi/auth/params_xml.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tellbus/property_bag.h"
#include "xmlapi/agent/thumbprint_algorithms.h"

namespace xmlapi {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Adds the pairs in order and keeps duplicates and empty names as given, so each case states
// exactly what the converter receives.
CORE::PropertyBag BagOf(const Pairs& pairs) {
  CORE::PropertyBag bag;
  for (const auto& [name, value] : pairs) bag.add(name, value);
  return bag;
}

// Reads the bag back by index rather than by name, so comparisons cover order and repeated names
// too.
Pairs PairsOf(const CORE::PropertyBag& bag) {
  Pairs pairs;
  for (size_t i = 0; i < bag.size(); ++i) pairs.emplace_back(bag.getName(i), bag.get(i));
  return pairs;
}

// The bag the request parser makes of `element` when it is a request's child.
CORE::PropertyBag ParsedChild(const std::string& element) {
  CORE::PropertyBag document;
  // The broker and request wrapping mirrors a client document, so the returned bag holds `element`
  // as a named child that callers fetch with getBag by name.
  EXPECT_TRUE(document.addFromXml("<broker><request>" + element + "</request></broker>"));
  return document.getBag(0);
}

// Only adjacent entries merge. The first spelling of a name is written (domain, not DOMAIN). In a,
// b, a the b breaks the run and gives three params. A skipped nameless entry does not break a run:
// "", a, "", a yields a single param a with values 1 and 2.
TEST(BagToParamsXmlTest, ConsecutiveEqualNamesShareOneParam) {
  struct Case {
    const char* what;
    Pairs bag;
    std::string xml;
  };
  const Case cases[] = {
      {"empty", {}, "<params></params>"},
      {"one value",
       {{"user", "ann"}},
       "<params><param><name>user</name><values><value>ann</value></values></param></params>"},
      {"names equal without regard to case",
       {{"domain", "A"}, {"DOMAIN", "B"}, {"user", "ann"}},
       "<params><param><name>domain</name><values><value>A</value><value>B</value></values>"
       "</param><param><name>user</name><values><value>ann</value></values></param></params>"},
      {"a name that comes back later opens a new param",
       {{"a", "1"}, {"b", "2"}, {"a", "3"}},
       "<params><param><name>a</name><values><value>1</value></values></param>"
       "<param><name>b</name><values><value>2</value></values></param>"
       "<param><name>a</name><values><value>3</value></values></param></params>"},
      {"entries without a name are skipped",
       {{"", "lost"}, {"a", "1"}, {"", "lost"}, {"a", "2"}},
       "<params><param><name>a</name><values><value>1</value><value>2</value></values></param>"
       "</params>"},
      {"names and values escaped",
       {{"a<b", "x&\"y\""}},
       "<params><param><name>a&lt;b</name><values><value>x&amp;&quot;y&quot;</value></values>"
       "</param></params>"},
  };
  // The case label is streamed into the failure message so a failing row can be told apart.
  for (const Case& c : cases) EXPECT_EQ(bagToParamsXml(BagOf(c.bag)), c.xml) << c.what;
}

// A param adds pairs only with a non-empty name and at least one value. A value holding child
// elements is skipped. An empty value still yields a pair with an empty string, and elements other
// than param and value are ignored.
TEST(ParamsXmlToBagTest, EveryValueOfANamedParamBecomesOnePair) {
  struct Case {
    const char* what;
    std::string params;
    Pairs pairs;
  };
  const Case cases[] = {
      {"values in document order",
       "<param><name>domain</name><values><value>A</value><value>B</value></values></param>"
       "<param><name>user</name><values><value>ann</value></values></param>",
       {{"domain", "A"}, {"domain", "B"}, {"user", "ann"}}},
      {"an empty value is a value",
       "<param><name>pin</name><values><value></value></values></param>",
       {{"pin", ""}}},
      {"a param without a name or without values adds nothing",
       "<param><values><value>x</value></values></param>"
       "<param><name></name><values><value>y</value></values></param>"
       "<param><name>none</name><values></values></param>"
       "<param><name>gone</name></param>"
       "<param><name>kept</name><values><value>z</value></values></param>",
       {{"kept", "z"}}},
      {"elements inside a value are not values",
       "<param><name>n</name><values><value><deep>1</deep></value><value>2</value></values>"
       "</param>",
       {{"n", "2"}}},
      {"other elements are ignored",
       "<other><name>x</name></other><param><name>a</name><values><value>1</value>"
       "<note>n</note></values></param>",
       {{"a", "1"}}},
  };
  for (const Case& c : cases) {
    CORE::PropertyBag out;
    // Each case gets a fresh output bag, so pairs from earlier cases cannot leak into the
    // comparison.
    paramsXmlToBag(ParsedChild("<params>" + c.params + "</params>").getBag("params"), out);
    EXPECT_EQ(PairsOf(out), c.pairs) << c.what;
  }
}

// The output bag is not cleared: its existing "first" entry stays in front and parsed pairs are
// appended after it.
TEST(ParamsXmlToBagTest, AddsToWhatTheBagHolds) {
  CORE::PropertyBag out;
  out.add("first", "1");
  paramsXmlToBag(ParsedChild("<params><param><name>a</name><values><value>2</value></values>"
                             "</param></params>")
                     .getBag("params"),
                 out);
  EXPECT_EQ(PairsOf(out), (Pairs{{"first", "1"}, {"a", "2"}}));
}

// The two adjacent domain entries share one param, and D gets its own param after user. Unpacking
// still restores all four pairs in their order, with & and < surviving the escaping.
TEST(ParamsXmlTest, BagSurvivesTheRoundTrip) {
  const Pairs pairs = {{"domain", "A"}, {"domain", "B&C"}, {"user", "<ann>"}, {"domain", "D"}};
  CORE::PropertyBag out;
  paramsXmlToBag(ParsedChild(bagToParamsXml(BagOf(pairs))).getBag("params"), out);
  EXPECT_EQ(PairsOf(out), pairs);
}

// Only direct children of the algorithms element count, whatever their element name. The text must
// equal SHA-256 exactly, so case, trailing spaces and extra digits all fail.
TEST(ClientAcceptsSha256ThumbprintTest, LooksForTheExactName) {
  struct Case {
    const char* what;
    std::string request;
    bool accepts;
  };
  const Case cases[] = {
      {"absent", "<protocol>RDP</protocol>", false},
      {"listed",
       "<framework-channel-certificate-thumbprint-algorithms><algorithm>SHA-1</algorithm>"
       "<algorithm>SHA-256</algorithm></framework-channel-certificate-thumbprint-algorithms>",
       true},
      {"any entry name counts",
       "<framework-channel-certificate-thumbprint-algorithms><x>SHA-256</x>"
       "</framework-channel-certificate-thumbprint-algorithms>",
       true},
      {"case matters",
       "<framework-channel-certificate-thumbprint-algorithms><algorithm>sha-256</algorithm>"
       "</framework-channel-certificate-thumbprint-algorithms>",
       false},
      {"no near misses",
       "<framework-channel-certificate-thumbprint-algorithms><algorithm>SHA-256 </algorithm>"
       "<algorithm>SHA-2566</algorithm></framework-channel-certificate-thumbprint-algorithms>",
       false},
      {"a bare text is not a list",
       "<framework-channel-certificate-thumbprint-algorithms>SHA-256"
       "</framework-channel-certificate-thumbprint-algorithms>",
       false},
      {"nested deeper does not count",
       "<framework-channel-certificate-thumbprint-algorithms><list><a>SHA-256</a></list>"
       "</framework-channel-certificate-thumbprint-algorithms>",
       false},
  };
  for (const Case& c : cases) {
    // ParsedChild hands the function the request bag that holds the algorithms element as a child.
    EXPECT_EQ(clientAcceptsSha256Thumbprint(ParsedChild(c.request)), c.accepts) << c.what;
  }
}

}  // namespace
}  // namespace xmlapi
