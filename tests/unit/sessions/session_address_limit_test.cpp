// Rows not yet signed in are limited per client address, so that unauthenticated traffic from
// one place cannot take the table from everyone else.

#include <string>

#include "session_test_env.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/sessions/client_address_key.h"
#include "xmlapi/sessions/session_fields.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;

// ClientAddressKey gives an IPv4 address, including one written in IPv6-mapped form, as the bare
// dotted address. It gives an IPv6 address as its lowercase /64 prefix. Anything it cannot parse
// as a single address gives the empty key.
TEST(ClientAddressKeyTest, GroupsIPv4ByAddressAndIPv6ByPrefix) {
  struct Case {
    const char* address;
    const char* key;
  };
  // Both 2001:db8:1:2::1 and 2001:db8:1:2:ffff:ffff:ffff:ffff give 2001:db8:1:2::/64, so they
  // count as one client. The upper-case DB8 comes back lowercase. The %eth0 zone suffix is
  // dropped, giving fe80::/64.
  const Case kCases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::ffff:127.0.0.2", "127.0.0.2"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
      {"2001:DB8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
      {"", ""},
      {"not an address", ""},
      {"127.0.0.1; drop", ""},
      {"fe80::1:2%eth0", "fe80::/64"},
  };
  // The address is streamed into the failure message so a failing row of the table names itself.
  for (const Case& c : kCases) EXPECT_EQ(ClientAddressKey(c.address), c.key) << c.address;
}

class SessionAddressLimitTest : public SessionTest {
 protected:
  // The cookie is thrown away; only the row id, or kNoSession on refusal, is returned.
  static int AllocateFrom(const char* address) {
    corestring cookie;
    return SessionAllocate(&cookie, address);
  }

  // Allocates from `address` until refused; the number of rows it got.
  static int TakeAllFrom(const char* address) {
    int taken = 0;
    while (AllocateFrom(address) != kNoSession && taken <= kSessionCount) ++taken;
    return taken;
  }
};

TEST_F(SessionAddressLimitTest, OneAddressGetsItsShareAndOthersStillGetRows) {
  // The capture shows that reaching the per-address limit writes the refusal message once, during
  // the single refused call.
  LogCapture log;
  // With no setting made, one address gets 64 rows before it is refused.
  EXPECT_EQ(TakeAllFrom("127.0.0.2"), 64);
  EXPECT_EQ(log.Count("No free sessions available"), 1u);

  corestring cookie;
  int other = SessionAllocate(&cookie, "127.0.0.1");
  ASSERT_NE(other, kNoSession);
  EXPECT_EQ(SessionGetCookie(other), cookie);
  // SessionAllocate without an address is not counted against any address.
  EXPECT_NE(SessionAllocate(&cookie), kNoSession) << "a caller without an address is not limited";
}

TEST_F(SessionAddressLimitTest, AddressesOfOneIPv6PrefixShareOneAllowance) {
  // With a limit of 3, three different addresses in the same /64 use up the whole allowance.
  SetSetting("maxUnauthenticatedSessionsPerAddress", "3");
  EXPECT_NE(AllocateFrom("2001:db8:1:2::1"), kNoSession);
  EXPECT_NE(AllocateFrom("2001:db8:1:2::2"), kNoSession);
  EXPECT_NE(AllocateFrom("2001:db8:1:2:abcd::9"), kNoSession);
  EXPECT_EQ(AllocateFrom("2001:db8:1:2::4"), kNoSession);
  EXPECT_NE(AllocateFrom("2001:db8:1:3::1"), kNoSession) << "the next /64 is another client";
}

TEST_F(SessionAddressLimitTest, SignedInFreedAndLapsedRowsDoNotCount) {
  SetSetting("maxUnauthenticatedSessionsPerAddress", "2");
  int first = AllocateFrom("192.0.2.7");
  int second = AllocateFrom("192.0.2.7");
  ASSERT_EQ(AllocateFrom("192.0.2.7"), kNoSession);

  // Signing in row `first` takes it out of the unauthenticated count, which frees one place for
  // 192.0.2.7.
  SessionSetAuthenticated(first, "windows-password");
  int third = AllocateFrom("192.0.2.7");
  ASSERT_NE(third, kNoSession);
  ASSERT_EQ(AllocateFrom("192.0.2.7"), kNoSession);

  SessionFree(second);
  ASSERT_NE(AllocateFrom("192.0.2.7"), kNoSession);
  ASSERT_EQ(AllocateFrom("192.0.2.7"), kNoSession);

  // Once the clock passes the unauthenticated lifetime, the rows still held have lapsed and no
  // longer count.
  platform::SetClockForTest(kStartTime + kUnauthenticatedLifetimeSeconds + 1);
  EXPECT_NE(AllocateFrom("192.0.2.7"), kNoSession);
}

TEST_F(SessionAddressLimitTest, SettingZeroOrUnreadableMeansItsValue) {
  struct Case {
    const char* value;
    int taken;
  };
  // "0" lifts the per-address cap, so the whole table can be taken. "-3" and "many" fall back to
  // 64, the same as the unset default.
  const Case kCases[] = {{"0", kSessionCount}, {"5", 5}, {"-3", 64}, {"many", 64}};
  for (const Case& c : kCases) {
    // The table is reset so that rows taken in the previous case don't count against this one.
    SessionTableResetForTest();
    SetSetting("maxUnauthenticatedSessionsPerAddress", c.value);
    EXPECT_EQ(TakeAllFrom("198.51.100.1"), c.taken) << c.value;
  }
}

}  // namespace
}  // namespace xmlapi::testing
