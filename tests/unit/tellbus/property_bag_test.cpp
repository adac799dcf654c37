/*
 * Tests PropertyBag, an ordered list of named entries of string, int, int64, bool, binary or
 * nested-bag type. Name lookups ignore ASCII case but keep the spelling that was added, and
 * several entries may share one name. Nested bags are either shared, through operator&= or addBag
 * and setBag without copying, or deep-copied by copy construction, assignment and merge. Sharing
 * is turned into copying wherever a bag would otherwise come to hold itself. The last sections
 * cover display flattening and loading values from an in-memory registry store.
 */
#include "tellbus/property_bag.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace CORE {
namespace {

using Type = PropertyBag::Type;

// ---------------------------------------------------------------------------------------------
// Typed values and the conversions between them

struct ConversionCase {
  const char* label;
  std::function<void(PropertyBag&)> add;  // adds one entry named "v"
  std::string as_string;                  // get("v", "fallback")
  int32_t as_int;                         // getInt("v", -99)
  int64_t as_int64;                       // getInt64("v", -99)
  std::optional<bool> as_bool;            // nullopt: getBool gives its fallback
};

// Strings are parsed as integers, with surrounding blanks allowed, and numbers are formatted as
// strings. Integers count as true when they aren't zero. Binary and bag entries give every getter
// its fallback.
TEST(PropertyBagConversionTest, GettersConvertBetweenScalarTypes) {
  const std::vector<ConversionCase> cases = {
      {"string number", [](PropertyBag& b) { b.add("v", "12"); }, "12", 12, 12, std::nullopt},
      {"string with blanks", [](PropertyBag& b) { b.add("v", " 7 "); }, " 7 ", 7, 7, std::nullopt},
      {"string text", [](PropertyBag& b) { b.add("v", "abc"); }, "abc", -99, -99, std::nullopt},
      {"string TRUE", [](PropertyBag& b) { b.add("v", "TRUE"); }, "TRUE", -99, -99, true},
      {"string 0", [](PropertyBag& b) { b.add("v", "0"); }, "0", 0, 0, false},
      {"string beyond int32", [](PropertyBag& b) { b.add("v", "99999999999"); }, "99999999999", -99,
       99999999999, std::nullopt},
      {"int", [](PropertyBag& b) { b.addInt("v", 12); }, "12", 12, 12, true},
      {"negative int", [](PropertyBag& b) { b.addInt("v", -5); }, "-5", -5, -5, true},
      {"zero int", [](PropertyBag& b) { b.addInt("v", 0); }, "0", 0, 0, false},
      {"int64 beyond int32", [](PropertyBag& b) { b.addInt64("v", 5000000000); }, "5000000000", -99,
       5000000000, true},
      {"small int64", [](PropertyBag& b) { b.addInt64("v", -7); }, "-7", -7, -7, true},
      {"bool true", [](PropertyBag& b) { b.addBool("v", true); }, "true", 1, 1, true},
      {"bool false", [](PropertyBag& b) { b.addBool("v", false); }, "false", 0, 0, false},
      {"binary",
       [](PropertyBag& b) {
         b.addBinary("v", {'1', '2'});
       },
       "fallback", -99, -99, std::nullopt},
      {"bag", [](PropertyBag& b) { b.addBag("v", PropertyBag()); }, "fallback", -99, -99,
       std::nullopt},
      {"absent", [](PropertyBag&) {}, "fallback", -99, -99, std::nullopt},
  };
  for (const ConversionCase& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyBag bag;
    c.add(bag);
    EXPECT_EQ(bag.get("v", "fallback"), c.as_string);
    EXPECT_EQ(bag.getInt("v", -99), c.as_int);
    EXPECT_EQ(bag.getInt64("v", -99), c.as_int64);
    // Calling getBool with both fallbacks tells a converted value apart from a fallback. Only a
    // real conversion gives the same answer both times.
    EXPECT_EQ(bag.getBool("v", false), c.as_bool.value_or(false));
    EXPECT_EQ(bag.getBool("v", true), c.as_bool.value_or(true));
  }
}

TEST(PropertyBagConversionTest, BinaryKeepsEveryByte) {
  const std::vector<uint8_t> bytes = {0, 1, 0xff, 0, 'x'};
  PropertyBag bag;
  bag.addBinary("raw", bytes);
  // Copies only the first two bytes that the pointer points to.
  bag.addBinary("ptr", bytes.data(), 2);
  bag.add("text", "abc");
  EXPECT_EQ(bag.getBinary("raw"), bytes);
  EXPECT_EQ(bag.getBinary("ptr"), std::vector<uint8_t>({0, 1}));
  EXPECT_TRUE(bag.isBinary("RAW"));
  EXPECT_FALSE(bag.isBinary("text"));
  // A string entry isn't converted to bytes. getBinary returns empty, just as it does for a
  // missing name.
  EXPECT_TRUE(bag.getBinary("text").empty());
  EXPECT_TRUE(bag.getBinary("absent").empty());
}

// ---------------------------------------------------------------------------------------------
// Names, set and remove

TEST(PropertyBagNamesTest, LookUpIgnoresAsciiCaseAndKeepsTheSpellingAdded) {
  PropertyBag bag;
  bag.add("UserName", "alice");
  EXPECT_EQ(bag.get("username"), "alice");
  EXPECT_EQ(bag.get("USERNAME"), "alice");
  EXPECT_TRUE(bag.contains("uSeRnAmE"));
  EXPECT_EQ(bag.getName(0), "UserName");
  // Matching ignores case but needs the whole name. A prefix or a longer name doesn't match.
  EXPECT_FALSE(bag.contains("UserNam"));
  EXPECT_FALSE(bag.contains("UserNamee"));
}

TEST(PropertyBagNamesTest, SetReplacesTheFirstEntryAndDropsLaterOnes) {
  PropertyBag bag;
  bag.add("a", "1");
  bag.add("Dup", "first");
  bag.add("b", "2");
  bag.add("DUP", "second");
  // The first match "Dup" becomes an int 7 in place, and the later "DUP" is removed, so 4 entries
  // become 3.
  bag.setInt("dup", 7);
  ASSERT_EQ(bag.size(), 3u);
  EXPECT_EQ(bag.getName(1), "Dup");  // position and spelling of the first entry are kept
  EXPECT_EQ(bag.getType(1), Type::kInt);
  EXPECT_EQ(bag.getInt("dup"), 7);
  EXPECT_EQ(bag.getName(2), "b");
}

TEST(PropertyBagNamesTest, SetOfEachTypeAppendsWhenAbsent) {
  PropertyBag nested;
  nested.add("x", "1");
  PropertyBag bag;
  bag.set("s", "text");
  bag.setInt("i", 1);
  bag.setInt64("l", 1LL << 40);
  bag.setBool("b", true);
  bag.setBinary("bin", {1, 2});
  bag.setBag("bag", nested);
  const std::vector<Type> expected = {Type::kString, Type::kInt,    Type::kInt64,
                                      Type::kBool,   Type::kBinary, Type::kBag};
  ASSERT_EQ(bag.size(), expected.size());
  // Each set call with a new name appends, so the types appear in call order.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(bag.getType(i), expected[i]) << i;
  EXPECT_EQ(bag.getBag("bag").get("x"), "1");
}

TEST(PropertyBagNamesTest, RemoveTakesEveryEntryOfTheName) {
  PropertyBag bag;
  bag.add("keep", "1");
  bag.add("Gone", "2");
  bag.addBag("GONE", PropertyBag());
  bag.add("keep", "3");
  // Removes the string entry and the bag entry alike, whatever their case. The second call finds
  // nothing and returns false.
  EXPECT_TRUE(bag.remove("gone"));
  EXPECT_FALSE(bag.remove("gone"));
  ASSERT_EQ(bag.size(), 2u);
  EXPECT_EQ(bag.get(0), "1");
  EXPECT_EQ(bag.get(1), "3");
}

TEST(PropertyBagNamesTest, RemoveAndWipeRemovesLikeRemove) {
  PropertyBag bag;
  bag.add("password", std::string(100, 's'));  // on the heap
  bag.add("user", "alice");
  bag.addBinary("PASSWORD", {9, 9, 9});
  bag.add("Password", "short");  // inside the string object
  PropertyBag view;
  // The view shares storage with bag, so removals through bag show through the view.
  view &= bag;
  // All three spellings go, of any type, leaving "user" as the only entry.
  EXPECT_TRUE(bag.removeAndWipe("password"));
  EXPECT_FALSE(bag.removeAndWipe("password"));
  EXPECT_FALSE(view.contains("password"));
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(view.get("user"), "alice");
}

TEST(PropertyBagNamesTest, ClearRemovesEntriesAndError) {
  PropertyBag bag;
  bag.add("a", "1");
  bag.setError(5, "denied");
  // clear drops the error along with the entries.
  bag.clear();
  EXPECT_TRUE(bag.empty());
  EXPECT_FALSE(bag.hasError());
  EXPECT_EQ(bag.getError(), 0);
  EXPECT_EQ(bag.getErrorText("none"), "none");
}

TEST(PropertyBagNamesTest, FindAndMoveEntryKeepTheOthersInOrder) {
  struct Case {
    size_t from;
    size_t to;
    std::string order;
  };
  // Moving from 2 to 0 gives c;a;b;d, and moving from 0 to 3 gives b;c;d;a. An out-of-range from
  // (4) or to (9) leaves the order unchanged.
  const Case cases[] = {
      {2, 0, "c;a;b;d"}, {0, 3, "b;c;d;a"}, {1, 2, "a;c;b;d"},
      {1, 1, "a;b;c;d"}, {4, 0, "a;b;c;d"}, {0, 9, "a;b;c;d"},
  };
  for (const Case& c : cases) {
    PropertyBag bag;
    for (const char* name : {"a", "b", "c", "d"}) bag.add(name, name);
    bag.moveEntry(c.from, c.to);
    std::string order;
    for (size_t i = 0; i < bag.size(); ++i) order += (i ? ";" : "") + bag.getName(i);
    EXPECT_EQ(order, c.order) << c.from << "->" << c.to;
  }
  PropertyBag bag;
  bag.add("x", "1");
  bag.add("Set-Locale", "2");
  bag.add("set-locale", "3");
  // find returns the first case-insensitive match. An absent name gives size(), which is 3 here.
  EXPECT_EQ(bag.find("SET-LOCALE"), 1u);
  EXPECT_EQ(bag.find("absent"), 3u);
}

TEST(PropertyBagNamesTest, ErrorTravelsWithTheBag) {
  PropertyBag bag;
  EXPECT_FALSE(bag.hasError());
  EXPECT_EQ(bag.getErrorText("fallback"), "fallback");
  bag.setError(1326, "bad name or password");
  // Copy construction carries the error code and text along with the entries.
  PropertyBag copy(bag);
  EXPECT_TRUE(copy.hasError());
  EXPECT_EQ(copy.getError(), 1326);
  EXPECT_EQ(copy.getErrorText("fallback"), "bad name or password");
  // An error of code 0 with empty text is still set.
  PropertyBag zero;
  // Setting an error marks it as set even with code 0 and empty text. The error state also counts
  // in equality, as the last check shows.
  zero.setError(0, "");
  EXPECT_TRUE(zero.hasError());
  EXPECT_EQ(zero.getErrorText("fallback"), "");
  EXPECT_FALSE(zero == PropertyBag());
}

// ---------------------------------------------------------------------------------------------
// Access by position

TEST(PropertyBagPositionTest, ReadsEachEntryAndToleratesOutOfRange) {
  PropertyBag nested;
  nested.add("inner", "x");
  PropertyBag bag;
  bag.add("s", "text");
  bag.addInt64("n", -3);
  bag.addBool("b", true);
  bag.addBinary("bin", {7});
  bag.addBag("bag", nested);
  EXPECT_EQ(bag.getName(0), "s");
  EXPECT_EQ(bag.get(0), "text");
  EXPECT_EQ(bag.getInt64(1), -3);
  EXPECT_EQ(bag.get(1), "-3");
  EXPECT_TRUE(bag.getBool(2));
  EXPECT_EQ(bag.getBinary(3), std::vector<uint8_t>({7}));
  EXPECT_EQ(bag.getBag(4).get("inner"), "x");
  EXPECT_EQ(bag.getType(4), Type::kBag);

  // Index 5 is one past the last entry. Reads out of range give empty, zero or false.
  EXPECT_EQ(bag.getName(5), "");
  EXPECT_EQ(bag.get(5), "");
  EXPECT_TRUE(bag.getBag(5).empty());
  EXPECT_EQ(bag.getInt64(99), 0);
  EXPECT_FALSE(bag.getBool(99));
  EXPECT_TRUE(bag.getBinary(99).empty());
}

// ---------------------------------------------------------------------------------------------
// Cursors

TEST(PropertyBagCursorTest, GetNextWalksARepeatedNameInAnyCase) {
  PropertyBag bag;
  bag.add("Value", "a");
  bag.add("other", "x");
  bag.addInt("VALUE", 2);
  bag.addBag("value", PropertyBag());  // a bag: not visited by getNext
  bag.add("value", "c");
  std::vector<std::string> seen;
  corestring out;
  // getNext returns 0 once there are no more matches. Any other value is a cursor to continue
  // from. The int entry is read as the text "2".
  for (size_t cursor = bag.getNext("value", out, 0); cursor != 0;
       cursor = bag.getNext("value", out, cursor)) {
    seen.push_back(out);
  }
  EXPECT_EQ(seen, std::vector<std::string>({"a", "2", "c"}));
  out = "untouched";
  // When there is no match, out is left exactly as it was.
  EXPECT_EQ(bag.getNext("absent", out, 0), 0u);
  EXPECT_EQ(out, "untouched");
}

TEST(PropertyBagCursorTest, GetNextBagVisitsOnlyBagsAndShares) {
  PropertyBag first;
  first.add("n", "1");
  PropertyBag second;
  second.add("n", "2");
  PropertyBag bag;
  bag.addBag("Param", first);
  bag.add("param", "not a bag");
  bag.addBag("PARAM", second);
  std::vector<std::string> seen;
  PropertyBag out;
  size_t cursor = 0;
  // Each call makes out share the next stored bag, skipping the string entry. "visited" added
  // through out therefore appears in entries 0 and 2.
  while ((cursor = bag.getNextBag("param", out, cursor)) != 0) {
    seen.push_back(out.get("n"));
    out.add("visited", "yes");
  }
  EXPECT_EQ(seen, std::vector<std::string>({"1", "2"}));
  EXPECT_EQ(bag.getBag(0).get("visited"), "yes");
  EXPECT_EQ(bag.getBag(2).get("visited"), "yes");
}

TEST(PropertyBagCursorTest, GetNextBagIntoTheWalkedBagItself) {
  PropertyBag bag;
  PropertyBag child;
  child.add("leaf", "1");
  bag.addBag("child", child);
  // The cursor returned is 1, one past the match at position 0. bag itself is replaced by the
  // child's contents.
  EXPECT_EQ(bag.getNextBag("child", bag, 0), 1u);
  EXPECT_EQ(bag.get("leaf"), "1");
}

// ---------------------------------------------------------------------------------------------
// Sharing versus copying

PropertyBag MakeNested() {
  PropertyBag inner;
  inner.add("leaf", "original");
  PropertyBag bag;
  bag.add("top", "1");
  bag.addBag("inner", inner);
  return bag;
}

TEST(PropertyBagSharingTest, ViewsShareAndCopiesDoNot) {
  struct Case {
    const char* label;
    std::function<PropertyBag(const PropertyBag&)> derive;  // a bag made from `source`
    bool shares;
  };
  // "before" sits at position 0, so the stored bag is at position 1. The holder is a temporary,
  // yet a shared result still reaches source's contents after the holder is gone.
  auto stored = [](const PropertyBag& source, bool copy) {
    PropertyBag holder;
    holder.add("before", "0");
    holder.addBag("x", source, copy);
    return holder;
  };
  const std::vector<Case> cases = {
      {"operator&=",
       [](const PropertyBag& source) {
         PropertyBag view;
         view &= source;
         return view;
       },
       true},
      {"addBag without copy, getBag by name",
       [&](const PropertyBag& source) { return stored(source, false).getBag("X"); }, true},
      {"addBag without copy, getBag by position",
       [&](const PropertyBag& source) { return stored(source, false).getBag(1); }, true},
      {"addBag without copy, getNextBag",
       [&](const PropertyBag& source) {
         PropertyBag out;
         stored(source, false).getNextBag("x", out, 0);
         return out;
       },
       true},
      {"addBag with copy",
       [&](const PropertyBag& source) { return stored(source, true).getBag("x"); }, false},
      {"copy construction", [](const PropertyBag& source) { return PropertyBag(source); }, false},
      {"operator=",
       [](const PropertyBag& source) {
         PropertyBag copy;
         copy = source;
         return copy;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PropertyBag source;
    source.add("a", "1");
    PropertyBag derived = c.derive(source);
    // Changes made on either side become visible on the other only when the two share.
    EXPECT_EQ(derived.sharesWith(source), c.shares);
    EXPECT_EQ(derived.get("a"), "1");
    derived.add("b", "2");
    EXPECT_EQ(source.contains("b"), c.shares);
    source.add("c", "3");
    EXPECT_EQ(derived.contains("c"), c.shares);
  }
}

TEST(PropertyBagSharingTest, StoredBagSharesWithTheOriginalUnlessCopied) {
  PropertyBag shared_source;
  PropertyBag copied_source;
  PropertyBag holder;
  // addBag copies unless its third argument is false, and setBag with false shares in the same
  // way.
  holder.addBag("shared", shared_source, false);
  holder.addBag("copied", copied_source);
  holder.setBag("set_shared", shared_source, false);
  shared_source.add("late", "yes");
  copied_source.add("late", "yes");
  EXPECT_EQ(holder.getBag("shared").get("late"), "yes");
  EXPECT_EQ(holder.getBag("set_shared").get("late"), "yes");
  EXPECT_FALSE(holder.getBag("copied").contains("late"));
  // getBagPtr points at the stored entry, so a change through it reaches the shared source.
  holder.getBagPtr("shared")->add("from_holder", "1");
  EXPECT_TRUE(shared_source.contains("from_holder"));
}

TEST(PropertyBagSharingTest, CopyConstructionIsDeepDownToNestedBags) {
  PropertyBag original = MakeNested();
  PropertyBag copy(original);
  EXPECT_FALSE(copy.sharesWith(original));
  EXPECT_EQ(copy, original);
  // The copy reaches the nested bag too, so changing the copy's leaf leaves the original
  // untouched.
  copy.getBagPtr("inner")->set("leaf", "changed");
  EXPECT_EQ(original.getBag("inner").get("leaf"), "original");
}

TEST(PropertyBagSharingTest, AssignmentIsDeepAndEndsSharing) {
  PropertyBag original = MakeNested();
  PropertyBag partner;
  PropertyBag target;
  target &= partner;
  // Assignment replaces target's sharing with partner by a deep copy of original, and partner
  // stays empty.
  target = original;
  EXPECT_FALSE(target.sharesWith(partner));
  EXPECT_TRUE(partner.empty());
  target.getBagPtr("inner")->set("leaf", "changed");
  EXPECT_EQ(original.getBag("inner").get("leaf"), "original");
}

TEST(PropertyBagSharingTest, SelfAssignmentAndSelfSharingKeepTheContents) {
  PropertyBag bag = MakeNested();
  const PropertyBag& alias = bag;
  // Self-copy, self-sharing and self-move must each leave the contents as they were.
  bag = alias;
  bag &= alias;
  EXPECT_EQ(bag, MakeNested());
  PropertyBag& moved_alias = bag;
  bag = std::move(moved_alias);
  EXPECT_EQ(bag, MakeNested());
}

TEST(PropertyBagSharingTest, AssigningANestedBagToItsParent) {
  PropertyBag bag = MakeNested();
  // The source lives inside the bag being overwritten, but the result still holds the child's
  // single entry.
  bag = *bag.getBagPtr("inner");
  EXPECT_EQ(bag.size(), 1u);
  EXPECT_EQ(bag.get("leaf"), "original");
  PropertyBag other = MakeNested();
  // other comes to share the inner bag's contents, so it reads "leaf" directly.
  other &= *other.getBagPtr("inner");
  EXPECT_EQ(other.get("leaf"), "original");
}

TEST(PropertyBagSharingTest, MovedFromBagIsEmptyAndUsable) {
  PropertyBag source = MakeNested();
  PropertyBag target(std::move(source));
  EXPECT_EQ(target, MakeNested());
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the state is documented
  // A moved-from bag doesn't even share with itself. It starts over as a fresh bag.
  EXPECT_FALSE(source.sharesWith(source));
  source.add("again", "1");
  EXPECT_EQ(source.get("again"), "1");
}

// A bag that held itself would never be freed (the sanitizer run reports the leak) and would
// recurse forever when copied or flattened.
TEST(PropertyBagSharingTest, SharingNeverMakesABagContainItself) {
  PropertyBag bag;
  bag.add("a", "1");
  // Adding a bag to itself without copying stores a copy taken while it held only "a".
  bag.addBag("self", bag, false);
  ASSERT_EQ(bag.size(), 2u);
  EXPECT_FALSE(bag.getBag("self").sharesWith(bag));
  EXPECT_EQ(bag.getBag("self").size(), 1u);
  EXPECT_EQ(bag.flattenForDisplay(";"), "a = \"1\";self.a = \"1\"");

  PropertyBag a;
  PropertyBag b;
  a.addBag("b", b, false);
  b.setBag("a", a, false);  // a already holds b: sharing would close a loop
  EXPECT_TRUE(a.getBag("b").sharesWith(b));
  // Because a already holds b, b receives a copy of a rather than a share of it.
  EXPECT_FALSE(b.getBag("a").sharesWith(a));

  PropertyBag parent = MakeNested();
  PropertyBag* child = parent.getBagPtr("inner");
  *child &= parent;
  // Sharing with its own parent is refused, so the child holds a copy of the parent's earlier two
  // entries. The leaf is still found one level deeper.
  EXPECT_FALSE(child->sharesWith(parent));
  EXPECT_EQ(parent.getBag("inner").getBag("inner").get("leaf"), "original");
}

TEST(PropertyBagSharingTest, EqualityIsDeepAndExactOnNames) {
  PropertyBag a = MakeNested();
  PropertyBag b = MakeNested();
  EXPECT_EQ(a, b);
  b.getBagPtr("inner")->set("leaf", "other");
  EXPECT_FALSE(a == b);
  PropertyBag upper;
  upper.add("TOP", "1");
  PropertyBag lower;
  lower.add("top", "1");
  // Names are compared exactly, so "TOP" and "top" differ. An int 1 and the string "1" differ too.
  EXPECT_FALSE(upper == lower);
  PropertyBag as_int;
  as_int.addInt("top", 1);
  EXPECT_FALSE(as_int == lower);
}

// ---------------------------------------------------------------------------------------------
// Merge

PropertyBag MergeBase() {
  PropertyBag bag;
  bag.add("a", "1");
  bag.add("B", "2");
  return bag;
}

PropertyBag MergeOther() {
  PropertyBag nested;
  nested.add("leaf", "x");
  PropertyBag bag;
  bag.add("b", "20");
  bag.add("c", "3");
  bag.add("c", "4");
  bag.addBag("n", nested);
  return bag;
}

TEST(PropertyBagMergeTest, OverwriteAndKeepForms) {
  struct Case {
    bool overwrite;
    std::string flattened;
  };
  const std::vector<Case> cases = {
      // Each entry of the other bag is set in turn, so of the two "c" the last one stays.
      {true, "a = \"1\";B = \"20\";c = \"4\";n.leaf = \"x\""},
      {false, "a = \"1\";B = \"2\";c = \"3\";n.leaf = \"x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overwrite);
    PropertyBag bag = MergeBase();
    PropertyBag other = MergeOther();
    // With overwrite, "b" matches "B" and replaces its value while keeping the spelling "B".
    // Without overwrite, B stays "2", and only the first "c" is added because the second finds "c"
    // already present.
    bag.merge(other, c.overwrite);
    EXPECT_EQ(bag.flattenForDisplay(";"), c.flattened);
    other.getBagPtr("n")->set("leaf", "changed");
    EXPECT_EQ(bag.getBag("n").get("leaf"), "x");  // nested bags were copied
  }
}

TEST(PropertyBagMergeTest, MergeWithItselfOrAViewOfItself) {
  PropertyBag bag = MergeOther();
  // Without overwrite every name already exists, so nothing changes.
  bag.merge(bag, false);
  EXPECT_EQ(bag, MergeOther());
  PropertyBag view;
  view &= bag;
  // Merging a view of the bag gives the same result as merging a snapshot: the two "c" entries
  // collapse into one holding the later value, 4.
  bag.merge(view, true);
  EXPECT_EQ(bag.flattenForDisplay(";"), "b = \"20\";c = \"4\";n.leaf = \"x\"");
  // Merging the nested bag "n" adds its "leaf" at the top level, after the existing entries.
  bag.merge(*bag.getBagPtr("n"), true);
  EXPECT_EQ(bag.flattenForDisplay(";"), "b = \"20\";c = \"4\";n.leaf = \"x\";leaf = \"x\"");
}

// ---------------------------------------------------------------------------------------------
// Display

TEST(PropertyBagDisplayTest, FlattensNestedBagsBinaryAndNewlines) {
  PropertyBag inner;
  inner.add("line", "one\r\ntwo");
  inner.addBool("on", true);
  PropertyBag bag;
  bag.add("user", "alice");
  bag.addBag("inner", inner);
  bag.addBinary("blob", {1, 2, 3});
  // The default separator is CR LF. Nested names are joined with dots, bools are unquoted and
  // binary shows only its byte count.
  EXPECT_EQ(bag.flattenForDisplay(),
            "user = \"alice\"\r\ninner.line = \"one\r\ntwo\"\r\ninner.on = true\r\n"
            "blob = <3 bytes>");
  // The escape flag writes CR LF inside a value as the visible text \r\n.
  EXPECT_EQ(bag.flattenForDisplay(", ", true),
            "user = \"alice\", inner.line = \"one\\r\\ntwo\", inner.on = true, blob = <3 bytes>");
  EXPECT_EQ(PropertyBag().flattenForDisplay(), "");
}

// ---------------------------------------------------------------------------------------------
// Registry

class PropertyBagRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The in-memory store is installed as the global registry. TearDown installs a fresh empty
    // store so these values don't reach other tests.
    store_ = platform::NewMemoryRegistry();
    platform::SetRegistry(store_);
    const std::string key = "HKLM\\Software\\Test";
    Put(key, platform::RegValue::Sz("zeta", "last"));
    Put(key, platform::RegValue::Dword("Alpha", 0xffffffffu));
    Put(key, platform::RegValue::Qword("beta", 1ULL << 40));
    Put(key, platform::RegValue::ExpandSz("Delta", "%HOME%"));
    Put(key, platform::RegValue::MultiSz("gamma", {"g1", "g2"}));
    Put(key, platform::RegValue::Binary("epsilon", {0, 1, 2}));
    Put(key + "\\Sub", platform::RegValue::Sz("inner", "1"));
    Put(key + "\\Sub\\Deeper", platform::RegValue::Dword("depth", 2));
    Put(key + "\\another", platform::RegValue::Sz("x", "y"));
  }
  void TearDown() override { platform::SetRegistry(platform::NewMemoryRegistry()); }

  void Put(const std::string& key, const platform::RegValue& value) {
    // SetValue returns 0 on success.
    ASSERT_EQ(store_->SetValue(key, value.name, value), 0u);
  }

  std::shared_ptr<platform::RegistryStore> store_;
};

TEST_F(PropertyBagRegistryTest, ReadsEachValueTypeInNameOrder) {
  PropertyBag bag;
  bag.add("existing", "kept");
  ASSERT_TRUE(bag.loadFromRegistry("HKLM\\Software\\Test"));
  // Values are appended after the existing entry, sorted by name without regard to case. DWORD
  // 0xffffffff becomes kInt -1, QWORD 2^40 becomes kInt64, REG_EXPAND_SZ stays unexpanded, and
  // each MultiSz string becomes its own entry.
  EXPECT_EQ(bag.flattenForDisplay(";"),
            "existing = \"kept\";Alpha = -1;beta = 1099511627776;Delta = \"%HOME%\";"
            "epsilon = <3 bytes>;gamma = \"g1\";gamma = \"g2\";zeta = \"last\"");
  EXPECT_EQ(bag.getType(1), Type::kInt);
  EXPECT_EQ(bag.getType(2), Type::kInt64);
  EXPECT_EQ(bag.getBinary("epsilon"), std::vector<uint8_t>({0, 1, 2}));
}

TEST_F(PropertyBagRegistryTest, RecursiveTurnsSubkeysIntoNestedBags) {
  PropertyBag bag;
  ASSERT_TRUE(bag.loadFromRegistry("HKLM\\Software\\Test", true));
  // Subkeys come after the values, sorted without regard to case, so "another" comes before "Sub".
  // Deeper becomes a bag nested inside Sub.
  EXPECT_EQ(bag.flattenForDisplay(";"),
            "Alpha = -1;beta = 1099511627776;Delta = \"%HOME%\";epsilon = <3 bytes>;"
            "gamma = \"g1\";gamma = \"g2\";zeta = \"last\";another.x = \"y\";"
            "Sub.inner = \"1\";Sub.Deeper.depth = 2");
  // Nested bag names are looked up ignoring case, like any other name.
  EXPECT_TRUE(bag.isBag("sub"));
  EXPECT_EQ(bag.getBag("sub").getBag("deeper").getInt("depth"), 2);
}

TEST_F(PropertyBagRegistryTest, MissingKeyLeavesTheBagUnchanged) {
  PropertyBag bag;
  bag.add("existing", "kept");
  // A missing key returns false and adds nothing, in both the recursive and the flat form.
  EXPECT_FALSE(bag.loadFromRegistry("HKLM\\Software\\Missing", true));
  EXPECT_FALSE(bag.loadFromRegistry("HKLM\\Software\\Test\\Sub\\Nope"));
  EXPECT_EQ(bag.flattenForDisplay(";"), "existing = \"kept\"");
}

}  // namespace
}  // namespace CORE
