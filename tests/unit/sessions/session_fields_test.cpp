// Per-row data: counters, declared lists, icon hashes and the plain text fields.

#include "xmlapi/sessions/session_fields.h"

#include <string>

#include "session_test_env.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_lists.h"

namespace xmlapi::testing {
namespace {

using CORE::corestring;

// Each row keeps its own failure count, starting at 0.
TEST_F(SessionTest, AuthFailCountCountsPerRow) {
  int a = Allocate();
  int b = Allocate();
  EXPECT_EQ(SessionIncrementAuthFailCount(a), 1);
  // The result is unused, but this call still adds one: a=1 becomes 2, so the next increment
  // returns 3.
  SessionIncrementAuthFailCountLogged(a);
  EXPECT_EQ(SessionIncrementAuthFailCount(a), 3);
  EXPECT_EQ(SessionGetAuthFailCount(a), 3);
  EXPECT_EQ(SessionGetAuthFailCount(b), 0);
  SessionResetAuthFailCount(a);
  EXPECT_EQ(SessionGetAuthFailCount(a), 0);
}

// Both lists match names ignoring case, but only whole names: "gssapi" does not match "gssapi-v2".
TEST_F(SessionTest, DeclaredListsIgnoreCase) {
  int id = Allocate();
  SessionAddClientFeature(id, "lastUserActivity");
  SessionAddAuthType(id, "GSSAPI-V2");
  EXPECT_TRUE(SessionHasClientFeature(id, "LASTUSERACTIVITY"));
  EXPECT_FALSE(SessionHasClientFeature(id, "reauthentication"));
  EXPECT_TRUE(SessionHasAuthType(id, "gssapi-v2"));
  EXPECT_FALSE(SessionHasAuthType(id, "gssapi"));
  // The lists belong to their row.
  EXPECT_FALSE(SessionHasAuthType(Allocate(), "gssapi-v2"));
}

TEST_F(SessionTest, IconHashesAreAddedOnceAndCleared) {
  int id = Allocate();
  // "ABCDEF" and "abcdef" differ only in case, so the look-up of "AbCdEf" matches either one.
  SessionAddIconHash(id, "ABCDEF");
  SessionAddIconHash(id, "abcdef");
  SessionAddIconHash(id, "123");
  EXPECT_TRUE(SessionHasIconHash(id, "AbCdEf"));
  EXPECT_TRUE(SessionHasIconHash(id, "123"));
  // Matching is on the whole hash, so "1234" does not match the stored "123".
  EXPECT_FALSE(SessionHasIconHash(id, "1234"));
  // Clearing removes every stored hash, both the letter one and the number one.
  SessionClearIconHashes(id);
  EXPECT_FALSE(SessionHasIconHash(id, "abcdef"));
  EXPECT_FALSE(SessionHasIconHash(id, "123"));
}

// Both flags start false on a fresh row and can be set and unset on their own.
TEST_F(SessionTest, SsoLockAndSmartCardMark) {
  int id = Allocate();
  EXPECT_FALSE(SessionIsSsoLocked(id));
  SessionSetSsoLocked(id, true);
  EXPECT_TRUE(SessionIsSsoLocked(id));
  SessionSetSsoLocked(id, false);
  EXPECT_FALSE(SessionIsSsoLocked(id));

  EXPECT_FALSE(SessionIsSmartCardUserAuthorized(id));
  SessionSetSmartCardUserAuthorized(id, true);
  EXPECT_TRUE(SessionIsSmartCardUserAuthorized(id));
  EXPECT_FALSE(SessionIsSmartCardUserAuthorized(Allocate()));
}

// Pairs a field's getter and setter so that one loop can drive every plain text field.
struct TextField {
  const char* name;
  corestring (*get)(int);
  void (*set)(int, const corestring&);
};

// Each setter writes its own field only.
TEST_F(SessionTest, TextFieldsKeepTheirOwnValues) {
  const TextField fields[] = {
      {"locationId", SessionGetLocationId, SessionSetLocationId},
      {"launchType", SessionGetLaunchType, SessionSetLaunchType},
      {"launchProtocol", SessionGetLaunchProtocol, SessionSetLaunchProtocol},
      {"ssoCredentialsType", SessionGetSsoCredentialsType, SessionSetSsoCredentialsType},
      {"channelBindingToken", SessionGetChannelBindingToken, SessionSetChannelBindingToken},
      {"clientCertificateUpn", SessionGetClientCertificateUpn, SessionSetClientCertificateUpn},
      {"host", SessionGetHost, SessionSetHost},
      {"cloudSignInNonce", SessionGetCloudSignInNonce, SessionSetCloudSignInNonce},
  };
  int id = Allocate();
  int other = Allocate();
  // Every field is set first and only then read back. A setter that wrote into another field would
  // show up as a wrong value there.
  for (const TextField& field : fields) field.set(id, std::string("value of ") + field.name);
  for (const TextField& field : fields) {
    EXPECT_EQ(field.get(id), std::string("value of ") + field.name) << field.name;
    // A row that was never written reads back empty for every field.
    EXPECT_EQ(field.get(other), "") << field.name;
  }
}

}  // namespace
}  // namespace xmlapi::testing
