// Whether a request still owns the row it was bound to.

#include "xmlapi/sessions/session_ownership.h"

#include <cctype>
#include <functional>
#include <string>

#include "session_test_env.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;

class SessionOwnershipTest : public SessionTest {};

// Each case starts from one row allocated for the cookie `mine` and changes the table; the row
// is still owned by `mine` only while it holds that cookie and is not free.
TEST_F(SessionOwnershipTest, RowIsOwnedWhileItHoldsTheCookieAndIsNotFree) {
  struct Case {
    const char* name;
    std::function<void(int id, corestring* mine)> change;
    bool owned;
  };
  const Case cases[] = {
      {"allocated", [](int, corestring*) {}, true},
      {"signed in", [](int id, corestring*) { SessionSetAuthenticated(id, "m"); }, true},
      {"lapsed but not taken",
       [](int, corestring*) { platform::AdvanceClock(kUnauthenticatedLifetimeSeconds + 1); }, true},
      {"freed", [](int id, corestring*) { SessionFree(id); }, false},
      {"freed and taken by another client",
       [](int id, corestring*) {
         SessionFree(id);
         corestring other;
         ASSERT_EQ(SessionAllocate(&other), id);
       },
       false},
      {"other cookie", [](int, corestring* mine) { *mine = "not-the-cookie"; }, false},
      {"cookie differing in case",
       [](int, corestring* mine) {
         const corestring exact = *mine;
         for (char& c : *mine)
           c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
         ASSERT_NE(*mine, exact);
       },
       false},
      {"empty cookie", [](int, corestring* mine) { mine->clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SessionTableResetForTest();
    corestring mine;
    const int id = Allocate(&mine);
    c.change(id, &mine);
    EXPECT_EQ(SessionIsOwnedBy(id, mine), c.owned);
    EXPECT_EQ(SessionOwnerLock(id, mine).owned(), c.owned);
  }
}

// A lapsed row handed to a new client: the first client's cookie owns nothing any more, not
// even once the new client has gone again.
TEST_F(SessionOwnershipTest, RowTakenByAnotherClientNeverComesBack) {
  corestring first;
  const int id = Allocate(&first);
  for (int i = 1; i < kSessionCount; ++i) Allocate();
  platform::AdvanceClock(kUnauthenticatedLifetimeSeconds + 1);
  corestring second;
  ASSERT_EQ(SessionAllocate(&second), id);
  EXPECT_FALSE(SessionIsOwnedBy(id, first));
  EXPECT_TRUE(SessionIsOwnedBy(id, second));
  SessionFree(id);
  EXPECT_FALSE(SessionIsOwnedBy(id, first));
  EXPECT_FALSE(SessionIsOwnedBy(id, second));
}

TEST_F(SessionOwnershipTest, NumbersThatNameNoRowAreNeverOwned) {
  corestring mine;
  Allocate(&mine);
  for (int id : {kNoSession, kSessionCount, -7}) EXPECT_FALSE(SessionIsOwnedBy(id, mine)) << id;
}

}  // namespace
}  // namespace xmlapi::testing
