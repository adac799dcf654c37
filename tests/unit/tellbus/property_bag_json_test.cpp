/*
 * Tests the JSON form of PropertyBag: an array of [name, value] pairs whose values are strings,
 * integers, booleans, {"binary": Base64} objects, or nested arrays for nested bags. Writing a bag
 * and reading it back must give an equal bag with the same entry types. When reading, an integer
 * becomes kInt or kInt64 depending on its range. A failed read leaves the target bag unchanged and
 * names the failing element by a dotted path. BagToJsonValue and BagFromJsonValue do the same work
 * on an nlohmann::json value.
 */
#include "tellbus/property_bag_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tellbus/property_bag.h"

namespace CORE {
namespace {

using Type = PropertyBag::Type;

// A bag with every type, repeated names, extreme 64-bit integers and two levels of nesting.
PropertyBag EveryKind() {
  // Every 64-bit value here lies outside the int32 range, because the reader gives kInt to any
  // integer that fits. A small int64 would come back as kInt.
  PropertyBag deepest;
  deepest.add("leaf", "d");
  PropertyBag nested;
  nested.add("v", "1");
  // "v" and "V" differ only in case, and both entries must survive the round trip.
  nested.add("V", "2");
  nested.addBag("deeper", deepest);
  nested.addBag("empty", PropertyBag());
  PropertyBag bag;
  bag.add("text", "plain \"quoted\" \\ \n \xC3\xA9\xE2\x82\xAC");
  bag.add("", "empty name");
  bag.add("empty", "");
  bag.addInt("int", -42);
  bag.addInt("int", std::numeric_limits<int32_t>::max());
  bag.addInt64("big", std::numeric_limits<int64_t>::max());
  bag.addInt64("big", std::numeric_limits<int64_t>::min());
  bag.addInt64("big", 5000000000LL);
  bag.addBool("yes", true);
  bag.addBool("no", false);
  bag.addBinary("bytes", {0, 1, 0xfe, 0xff, 0});
  bag.addBinary("nothing", std::vector<uint8_t>());
  bag.addBag("param", nested);
  bag.addBag("param", deepest);
  return bag;
}

TEST(PropertyBagJsonTest, RoundTripIsExact) {
  const PropertyBag original = EveryKind();
  PropertyBag back;
  std::string error;
  ASSERT_TRUE(PropertyBagFromJson(PropertyBagToJson(original), &back, &error)) << error;
  EXPECT_EQ(back, original);
  // Checking each index on its own points to the first entry whose type changed.
  for (size_t i = 0; i < original.size(); ++i) EXPECT_EQ(back.getType(i), original.getType(i)) << i;
}

TEST(PropertyBagJsonTest, WritesTheDocumentedForm) {
  PropertyBag nested;
  nested.add("k", "v");
  PropertyBag bag;
  bag.add("s", "x");
  bag.addInt("i", 1);
  bag.addInt64("l", 5000000000LL);
  bag.addBool("b", true);
  bag.addBinary("bin", {1, 2});
  bag.addBag("n", nested);
  // Both int and int64 entries are written as plain numbers, and the bytes {1, 2} are written as
  // the Base64 text "AQI=".
  EXPECT_EQ(PropertyBagToJson(bag),
            R"([["s","x"],["i",1],["l",5000000000],["b",true],["bin",{"binary":"AQI="}],)"
            R"(["n",[["k","v"]]]])");
  EXPECT_EQ(PropertyBagToJson(PropertyBag()), "[]");
}

TEST(PropertyBagJsonTest, IntegersTakeTheNarrowestType) {
  struct Case {
    const char* json;
    Type type;
    int64_t value;
  };
  // Each int32 bound and one step past it: 2147483647 fits kInt, while 2147483648 needs kInt64.
  // The int64 limits themselves are still accepted.
  const std::vector<Case> cases = {
      {R"([["n",2147483647]])", Type::kInt, 2147483647},
      {R"([["n",-2147483648]])", Type::kInt, -2147483648LL},
      {R"([["n",2147483648]])", Type::kInt64, 2147483648LL},
      {R"([["n",-2147483649]])", Type::kInt64, -2147483649LL},
      {R"([["n",9223372036854775807]])", Type::kInt64, std::numeric_limits<int64_t>::max()},
      {R"([["n",-9223372036854775808]])", Type::kInt64, std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    PropertyBag bag;
    std::string error;
    ASSERT_TRUE(PropertyBagFromJson(c.json, &bag, &error)) << error;
    EXPECT_EQ(bag.getType(0), c.type);
    EXPECT_EQ(bag.getInt64(0), c.value);
  }
}

TEST(PropertyBagJsonTest, SuccessReplacesTheEntries) {
  PropertyBag bag;
  bag.add("old", "1");
  std::string error;
  ASSERT_TRUE(PropertyBagFromJson(R"([["new","2"]])", &bag, &error)) << error;
  // The earlier "old" entry is gone, not kept next to the new one.
  EXPECT_EQ(bag.flattenForDisplay(";"), "new = \"2\"");
}

TEST(PropertyBagJsonTest, InvalidUtf8IsReplacedNotThrown) {
  PropertyBag bag;
  bag.add("v",
          "a\xFF"
          "b");
  std::string json;
  ASSERT_NO_THROW(json = PropertyBagToJson(bag));
  // The 0xFF byte becomes U+FFFD, written as EF BF BD, and the bytes around it are kept.
  EXPECT_EQ(json,
            "[[\"v\",\"a\xEF\xBF\xBD"
            "b\"]]");
}

TEST(PropertyBagJsonTest, EmbeddedInALargerDocument) {
  // BagToJsonValue places the bag under "bag" inside a larger object, and BagFromJsonValue reads
  // only that member.
  nlohmann::json document = {{"worker", "XmlApi"}, {"bag", BagToJsonValue(EveryKind())}};
  PropertyBag back;
  std::string error;
  ASSERT_TRUE(BagFromJsonValue(document.at("bag"), &back, &error)) << error;
  EXPECT_EQ(back, EveryKind());
}

// Builds depth levels of nested bags. For example, depth 3 gives [["n",[["n",[]]]]], with the
// outer array and two "n" values.
std::string DeepArrays(int depth) {
  std::string json = "[";
  for (int i = 1; i < depth; ++i) json += "[\"n\",[";
  for (int i = 1; i < depth; ++i) json += "]]";
  return json + "]";
}

TEST(PropertyBagJsonTest, RefusesBadDocumentsNamingTheElement) {
  struct Case {
    const char* label;
    std::string json;
    std::string error;
  };
  // Element paths list the index at each level. "1.1" is the second pair inside the value of the
  // top-level element 1.
  const std::vector<Case> cases = {
      {"not JSON", "not json", "not valid JSON at byte 2"},
      {"trailing text", "[] x", "not valid JSON"},
      {"invalid UTF-8", "[[\"v\",\"\xFF\"]]", "not valid JSON"},
      {"object", R"({"a":1})", "a bag must be an array of [name, value] pairs"},
      {"string", R"("a")", "a bag must be an array of [name, value] pairs"},
      {"short pair", R"([["a"]])", "element 0: must be a [name, value] pair"},
      {"long pair", R"([["a","1","2"]])", "element 0: must be a [name, value] pair"},
      {"bare value", R"([["a","1"],5])", "element 1: must be a [name, value] pair"},
      {"numeric name", R"([["a","1"],["b","2"],["c","3"],[1,"x"]])",
       "element 3: name must be a string"},
      {"fraction", R"([["a",1.5]])", "element 0: value must be a string, an integer"},
      {"null", R"([["a",null]])", "element 0: value must be"},
      {"other object", R"([["a",{"bin":"AA=="}]])", "element 0: value must be"},
      {"binary with extra member", R"([["a",{"binary":"AA==","x":1}]])",
       "element 0: value must be"},
      {"binary not a string", R"([["a",{"binary":5}]])", "element 0: value must be"},
      {"bad Base64", R"([["a",{"binary":"@@@"}]])", "element 0: binary value is not valid Base64"},
      {"beyond int64", R"([["a",18446744073709551615]])", "element 0: integer out of range"},
      {"nested element", R"([["ok","1"],["n",[["x","1"],["y",null]]]])",
       "element 1.1: value must be"},
      {"nested pair", R"([["n",[["m",[["x"]]]]]])", "element 0.0.0: must be a [name, value] pair"},
      {"too deep", DeepArrays(65), "bags nested deeper than 64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyBag bag;
    // This earlier entry must still be the only content after each failed read.
    bag.add("prior", "kept");
    std::string error;
    EXPECT_FALSE(PropertyBagFromJson(c.json, &bag, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(bag.flattenForDisplay(";"), "prior = \"kept\"");
  }
  PropertyBag deep;
  std::string error;
  // Exactly 64 levels are accepted, while 65 are refused above.
  EXPECT_TRUE(PropertyBagFromJson(DeepArrays(64), &deep, &error)) << error;
}

}  // namespace
}  // namespace CORE
