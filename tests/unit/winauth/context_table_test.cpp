// The worker's bounded tables: contexts by "ContextId" and user-context handles.

#include "context_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "user_contexts.h"

namespace winauth {
namespace {

using Ids = std::vector<std::string>;
// Shorthand for the role every context in these tests opens with, except the reopened one.
constexpr auto kAcceptor = SecurityContext::Role::kAcceptor;

// With capacity 3 holding a (complete), b and c, opening d drops b, the oldest incomplete context.
// Opening e then drops c, and a survives both rounds. Ids lists entries in the order they were
// opened.
TEST(ContextTable, AFullTableDropsTheOldestIncompleteContextFirst) {
  ContextTable table(3);
  table.Open("a", kAcceptor).complete = true;
  table.Open("b", kAcceptor);
  table.Open("c", kAcceptor);
  table.Open("d", kAcceptor);
  EXPECT_EQ(table.Ids(), (Ids{"a", "c", "d"}));
  table.Open("e", kAcceptor);
  EXPECT_EQ(table.Ids(), (Ids{"a", "d", "e"}));
  ASSERT_NE(table.Find("a"), nullptr);
  EXPECT_TRUE(table.Find("a")->complete);
  EXPECT_EQ(table.Find("b"), nullptr);
}

// With no incomplete context to drop, the oldest entry, a, goes instead.
TEST(ContextTable, WhenEveryContextIsCompleteTheOldestMakesRoom) {
  ContextTable table(2);
  table.Open("a", kAcceptor).complete = true;
  table.Open("b", kAcceptor).complete = true;
  table.Open("c", kAcceptor);
  EXPECT_EQ(table.Ids(), (Ids{"b", "c"}));
}

// Capacity 16 keeps the one complete context and the 15 newest probes, probe-985 to probe-999, so
// probe-983 has been dropped.
TEST(ContextTable, ManyHalfOpenContextsStayWithinTheCap) {
  ContextTable table(16);
  table.Open("signed-in", kAcceptor).complete = true;
  for (int i = 0; i < 1000; ++i) table.Open("probe-" + std::to_string(i), kAcceptor);
  EXPECT_EQ(table.size(), 16u);
  EXPECT_NE(table.Find("signed-in"), nullptr) << "a finished sign-in is not pushed out";
  EXPECT_NE(table.Find("probe-999"), nullptr);
  EXPECT_EQ(table.Find("probe-983"), nullptr);
}

// Reopening "a" gives a fresh incomplete context with the new role and moves it to the end; no
// entry is dropped. Close returns true once and false for an id it no longer holds.
TEST(ContextTable, ReopeningAnIdReplacesItsContextAndCloseForgetsIt) {
  ContextTable table(2);
  table.Open("a", kAcceptor).complete = true;
  table.Open("b", kAcceptor);
  SecurityContext& again = table.Open("a", SecurityContext::Role::kInitiator);
  EXPECT_FALSE(again.complete);
  EXPECT_EQ(again.role(), SecurityContext::Role::kInitiator);
  EXPECT_EQ(table.Ids(), (Ids{"b", "a"}));
  EXPECT_TRUE(table.Close("b"));
  EXPECT_FALSE(table.Close("b"));
  EXPECT_EQ(table.Ids(), (Ids{"a"}));
}

// Capacity 2: adding one token twice gives two distinct handles, and a third add drops the first.
// Release succeeds once per handle.
TEST(UserContexts, HandlesAreDistinctAndTheOldestGoesWhenFull) {
  UserContexts users(2);
  platform::Token user;
  user.user_sid = "S-1";
  const auto token = std::make_shared<const platform::Token>(user);
  const std::string first = users.Add(token);
  const std::string second = users.Add(token);
  EXPECT_NE(first, second);
  EXPECT_EQ(users.Find(first), token);
  const std::string third = users.Add(token);
  EXPECT_EQ(users.size(), 2u);
  EXPECT_FALSE(users.Find(first));
  EXPECT_TRUE(users.Find(second));
  EXPECT_TRUE(users.Release(third));
  EXPECT_FALSE(users.Release(third));
  EXPECT_FALSE(users.Find(third));
}

}  // namespace
}  // namespace winauth
