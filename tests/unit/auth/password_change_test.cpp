/*
 * Tests the expired-password branch of sign-in. Each test starts from a client whose logon as bob
 * was answered with the windows-password-expired screen, and then submits that screen with an old
 * password and two new ones. An accepted change must authenticate the session, store the new
 * password encrypted and change the account's password. A refused change must offer the screen
 * again with an error, keep the session allocated with no counted failure, and leave the account
 * still needing a change. The last two tests check that the change uses only the user that this
 * client's own logon named.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/accounts.h"
#include "platform/error.h"
#include "tests/unit/auth/sign_in_test_env.h"
#include "xmlapi/auth/password_change_branch.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

// The expired-password screen offered again after a refused change.
const char* kNotAccepted =
    "<submit-authentication><result>partial</result><authentication><screen>"
    "<name>windows-password-expired</name><params>"
    "<param><name>error</name><values><value>New Password Not Accepted</value></values></param>"
    "<param><name>username</name><readonly/><values><value>bob</value></values></param>"
    "</params></screen></authentication></submit-authentication>";

// A client whose logon as "bob" was answered with the expired-password screen.
class PasswordChangeTest : public testing::SignInTest {
 protected:
  // must_change_password makes a correct logon end in the expired screen. The ASSERT stops the
  // test if that screen does not come back, because every later check depends on it.
  void SetUp() override {
    testing::SignInTest::SetUp();
    platform::NewAccount options;
    options.must_change_password = true;
    sid_ = AddUser("bob", "Old-Pw-1", true, options);
    ASSERT_NE(SubmitPassword("bob", "Old-Pw-1").find("windows-password-expired"),
              std::string::npos);
  }

  // The three param names are the fields the expired-password screen submits.
  std::string SubmitChange(const std::string& old_password, const std::string& new1,
                           const std::string& new2) {
    return Submit("windows-password-expired",
                  {{"oldPassword", old_password}, {"newPassword1", new1}, {"newPassword2", new2}});
  }

  // Logs on through the account service and not through the session, so it shows what the account
  // database now holds: 0 on success, otherwise a platform error code.
  static uint32_t Logon(const std::string& password) {
    platform::TokenHandle token;
    return Accounts().LogonUser("bob", "", password, &token);
  }

  std::string sid_;
};

TEST_F(PasswordChangeTest, ChangedPasswordSignsIn) {
  std::string answer = SubmitChange("Old-Pw-1", "New-Pw-2", "New-Pw-2");

  // rfind at position 0 checks that the answer starts with bob's SID and the ok result; whatever
  // follows is not compared.
  EXPECT_EQ(answer.rfind(
                "<submit-authentication><user-sid>" + sid_ + "</user-sid><result>ok</result>", 0),
            0u)
      << answer;
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAuthenticated);
  EXPECT_EQ(SessionGetAuthMethod(session_id_), "windows-password-expired");
  // The session holds the new password, not the old one, in its protected form.
  EXPECT_EQ(unprotectCredential(SessionGetPasswordEncrypted(session_id_)), "New-Pw-2");
  EXPECT_EQ(Logon("New-Pw-2"), 0u);
  EXPECT_EQ(Logon("Old-Pw-1"), static_cast<uint32_t>(platform::kErrorLogonFailure));
}

TEST_F(PasswordChangeTest, RefusedChangeOffersTheScreenAgain) {
  struct Case {
    const char* name;
    const char* old_password;
    const char* new1;
    const char* new2;
  };
  // The case-only difference shows the two new passwords are compared with case significant.
  const Case cases[] = {
      {"new passwords differ", "Old-Pw-1", "New-Pw-2", "New-Pw-3"},
      {"new passwords differ in case", "Old-Pw-1", "New-Pw-2", "new-pw-2"},
      {"old password empty", "", "New-Pw-2", "New-Pw-2"},
      {"new passwords empty", "Old-Pw-1", "", ""},
      {"old password wrong", "Wrong-Pw", "New-Pw-2", "New-Pw-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SubmitChange(c.old_password, c.new1, c.new2), kNotAccepted);
    // A refused change is not counted as a failed sign-in, and the session stays allocated, never
    // authenticated.
    EXPECT_EQ(SessionGetAuthFailCount(session_id_), 0);
    EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
    // The old password still must be changed, so no case changed it. Because all cases share one
    // session, each later case starts from the same expired state.
    EXPECT_EQ(Logon("Old-Pw-1"), static_cast<uint32_t>(platform::kErrorPasswordMustChange));
  }
}

TEST_F(PasswordChangeTest, ChangeNeedsTheUserTheLogonNamed) {
  CORE::corestring cookie;
  // This session's cookie never went through a logon, so no user is stored for it to change.
  SessionAllocate(&cookie);  // a client that never tried to log on
  std::string answer = SubmitWithCookie(
      cookie, "windows-password-expired",
      {{"oldPassword", "Old-Pw-1"}, {"newPassword1", "N-2"}, {"newPassword2", "N-2"}});
  // Only the presence of the error text is checked, not the whole answer.
  EXPECT_NE(answer.find("New Password Not Accepted"), std::string::npos) << answer;
  EXPECT_EQ(Logon("Old-Pw-1"), static_cast<uint32_t>(platform::kErrorPasswordMustChange));
}

// A request bound to this row number under a cookie the row no longer holds (the row passed to
// another client meanwhile) must not read the user that client stored, let alone change that
// user's password.
TEST_F(PasswordChangeTest, ChangeReadsOnlyTheClientsOwnStoredUser) {
  // Calling ProcessExpiredPasswordScreen directly lets the test pair the fixture's row number with
  // a cookie that row never held.
  CORE::PropertyBag params;
  params.add("oldPassword", "Old-Pw-1");
  params.add("newPassword1", "New-Pw-2");
  params.add("newPassword2", "New-Pw-2");
  const CORE::corestring stale_cookie = "cookie-of-the-row-before";
  CORE::corestring response;
  AuthenticationOutcome outcome;
  SignInAttempt attempt{session_id_, stale_cookie, params, response, outcome};

  // kAnswered means the branch wrote its own answer into `response`.
  EXPECT_EQ(ProcessExpiredPasswordScreen(attempt), BranchEnd::kAnswered);

  // The answer is the no-session error, not the not-accepted screen, and it lacks the
  // submit-authentication wrapper because the branch writes only the inner elements.
  EXPECT_EQ(response,
            "<result>error</result><error-code>AUTHENTICATION_FAILED</error-code>"
            "<error-message>Authentication failed</error-message>"
            "<user-message>No session allocated</user-message>");
  EXPECT_EQ(Logon("Old-Pw-1"), static_cast<uint32_t>(platform::kErrorPasswordMustChange));
}

}  // namespace
}  // namespace xmlapi
