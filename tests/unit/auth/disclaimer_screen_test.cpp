/*
 * Tests the disclaimer screen by sending it through the fixture's Submit helper and comparing the
 * whole XML reply. Accepting gives a partial result whose next screen depends on the certificate
 * setting. Refusing, or an agent that fails after acceptance, gives an error with a user message.
 * Both tests then check that the session is still only allocated and that no failed attempt was
 * counted, so neither outcome signs the client in.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/auth/sign_in_test_env.h"
#include "xmlapi/auth/disclaimer_branch.h"
#include "xmlapi/sessions/session_counters.h"
#include "xmlapi/sessions/session_table.h"

namespace xmlapi {
namespace {

using testing::FakeDesktopManager;

class DisclaimerScreenTest : public testing::SignInTest {};

TEST_F(DisclaimerScreenTest, AcceptedDisclaimerOffersTheFirstCredentialsScreen) {
  struct Case {
    const char* accept;
    int x509_cert_auth;
    const char* screen;
  };
  // "TRUE" shows that the accept value is compared without regard to case. With x509_cert_auth 1,
  // the certificate screen with certauth-mandatory false replaces the password screen.
  const Case cases[] = {
      {"true", 0,
       "<name>windows-password</name><params><param><name>domain</name><values>"
       "<value>EXAMPLE</value></values></param></params>"},
      {"TRUE", 0,
       "<name>windows-password</name><params><param><name>domain</name><values>"
       "<value>EXAMPLE</value></values></param></params>"},
      {"true", 1,
       "<name>cert-auth</name><params><param><name>user</name><values><value></value>"
       "</values></param><param><name>certauth-mandatory</name><values><value>false</value>"
       "</values></param></params>"},
  };
  // Every case runs on the same fixture session with no reset between cases, so each later
  // acceptance follows the earlier ones.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accept) + " " + std::to_string(c.x509_cert_auth));
    RequireCertificates(c.x509_cert_auth);
    EXPECT_EQ(Submit("disclaimer", {{"accept", c.accept}}),
              std::string("<submit-authentication><result>partial</result><authentication>"
                          "<screen>") +
                  c.screen + "</screen></authentication></submit-authentication>");
  }
  // This is checked after all three acceptances: accepting the disclaimer never moves the session
  // past allocated.
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 0);
}

TEST_F(DisclaimerScreenTest, Refusals) {
  CORE::PropertyBag agent_failure;
  agent_failure.add("ERROR-CODE", "AGENT_ERR_FAILURE");
  CORE::PropertyBag no_code;
  struct Case {
    const char* name;
    const char* accept;
    const CORE::PropertyBag* reply;
    const char* user_message;
  };
  // An empty answer counts as a refusal, just like "false". The two refusals run first, while the
  // healthy reply from setup is still in place. A reply set at 174 stays set for all later cases.
  const Case cases[] = {
      {"not accepted", "false", nullptr, "Disclaimer rejected"},
      {"no answer", "", nullptr, "Disclaimer rejected"},
      {"agent failure", "true", &agent_failure, "Internal error"},
      {"agent answers without a code", "true", &no_code, "Internal error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.reply != nullptr) FakeDesktopManager::SetListSessionsReply(*c.reply);
    EXPECT_EQ(Submit("disclaimer", {{"accept", c.accept}}),
              std::string("<submit-authentication><result>error</result>"
                          "<error-code>AUTHENTICATION_FAILED</error-code>"
                          "<error-message>Authentication failed</error-message><user-message>") +
                  c.user_message + "</user-message></submit-authentication>");
  }
  // Refusals and agent errors leave the failure count at zero.
  EXPECT_EQ(SessionGetAuthFailCount(session_id_), 0);
  EXPECT_EQ(SessionGetState(session_id_), SessionState::kAllocated);
}

}  // namespace
}  // namespace xmlapi
