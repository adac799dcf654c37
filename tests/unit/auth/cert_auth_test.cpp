// The smart-card sign-in: the certificate sent in the request and logged on here, or presented
// on the certificate endpoint and mapped by the listener, with the redirects between the two.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/cert_store.h"
#include "tests/unit/auth/sign_in_test_env.h"
#include "tests/unit/platform/test_certificates.h"
#include "xmlapi/auth/authentication_outcome.h"
#include "xmlapi/auth/certificate_logon.h"
#include "xmlapi/sessions/credential_protection.h"
#include "xmlapi/sessions/session_activity.h"
#include "xmlapi/sessions/session_fields.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi::testing {
namespace {

using platform::testing::CertificateParams;
using platform::testing::CertificatePem;
using platform::testing::MakeTestCertificate;
using platform::testing::TestCertificate;
using ::testing::HasSubstr;
using ::testing::Not;

// Validity window given to the test certificates and the root. Only the expired case overrides
// not_after.
constexpr int64_t kJan2023 = 1672531200;
constexpr int64_t kJan2030 = 1893456000;
// Put into every card's extended key usages by Card.
constexpr char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
// Refusal texts matched by several tests below.
constexpr char kNotVerified[] =
    "Smart Card or Certificate authentication failed - your credentials could not be verified.";
constexpr char kNotEntitled[] = "You are not entitled to use the system.";

std::string Base64Of(const std::vector<uint8_t>& der) {
  return CORE::corestring::base64Encode(der);
}

TEST(CertificateTextTest, ReadsEveryBase64Form) {
  const std::vector<uint8_t> der =
      MakeTestCertificate({.common_name = "x", .not_before = kJan2023, .not_after = kJan2030}).der;
  const std::string plain = Base64Of(der);
  std::string wrapped;
  // Breaks the Base64 into 64-character lines ending in CRLF, as PEM bodies are laid out.
  for (size_t at = 0; at < plain.size(); at += 64) wrapped += plain.substr(at, 64) + "\r\n";
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Any mix of armour and white space around valid Base64 is read. An armour without its end line,
  // text that is not Base64, and text that is only white space are refused.
  const Case kCases[] = {
      {"plain", plain, true},
      {"PEM armour", CertificatePem(der), true},
      {"line breaks", wrapped, true},
      {"spaces and tabs", " \t" + plain.substr(0, 10) + " " + plain.substr(10) + "\t\n", true},
      {"armour with CRLF",
       "-----BEGIN CERTIFICATE-----\r\n" + wrapped + "-----END CERTIFICATE-----\r\n", true},
      {"armour without its end", "-----BEGIN CERTIFICATE-----\n" + plain, false},
      {"not Base64", "not a certificate!", false},
      {"only white space", " \r\n", false},
  };
  for (const Case& c : kCases) {
    std::vector<uint8_t> decoded;
    EXPECT_EQ(DecodeCertificateText(c.text, &decoded), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(decoded, der) << c.name;
    }
  }
}

class CertAuthTest : public SignInTest {
 protected:
  void SetUp() override {
    SignInTest::SetUp();
    // Each test gets a new in-memory store; TearDown clears it.
    platform::SetCertificateStore(platform::NewMemoryCertificateStore());
    root_ = MakeTestCertificate(
        {.common_name = "Test Root", .not_before = kJan2023, .not_after = kJan2030, .ca = true});
    // The card chains are checked against this root in the Root store; Add returns 0 on success.
    ASSERT_EQ(platform::CertificateStoreService().Add("Root", root_.der, "", "", nullptr), 0u);
    platform::NewAccount alice;
    alice.upn = "alice@example.test";
    // The third argument decides entitlement. alice has it and bob does not, which the
    // not-entitled cases rely on.
    alice_sid_ = AddUser("alice", "pw-alice", true, alice);
    platform::NewAccount bob;
    bob.upn = "bob@example.test";
    bob_sid_ = AddUser("bob", "pw-bob", false, bob);
  }
  void TearDown() override {
    platform::SetCertificateStore(nullptr);
    SignInTest::TearDown();
  }

  // Sets the certificate sign-in mode. over_tls selects the flow in which the certificate is
  // presented on the certificate endpoint instead of being sent inside the request.
  static void Configure(int x509_cert_auth, bool over_tls) {
    ProcessSettings settings;
    settings.x509_cert_auth = x509_cert_auth;
    settings.x509_ssl_cert_auth = over_tls;
    SetSettings(settings);
  }

  // A client certificate for upn, issued by root_ unless another issuer is given. An empty upn
  // makes a card that names no user.
  TestCertificate Card(const std::string& upn, const TestCertificate* issuer = nullptr,
                       int64_t not_after = kJan2030) {
    CertificateParams params{.common_name = "Card",
                             .upn = upn,
                             .not_before = kJan2023,
                             .not_after = not_after,
                             .extended_key_usages = {kClientAuth}};
    return MakeTestCertificate(params, issuer == nullptr ? &root_ : issuer);
  }

  // Sends the PIN and the card's PEM in x509Cert on the cert-auth screen.
  std::string SubmitCard(const TestCertificate& card, const std::string& pin = "1234") {
    return Submit("cert-auth", {{"smartCardPIN", pin}, {"x509Cert", CertificatePem(card.der)}});
  }

  // One post as the listener hands it over: with the certificate endpoint's mapped identity
  // when `card` is given.
  ClientReply Post(const Params& params, const TestCertificate* card = nullptr) {
    ClientRequest request;
    request.text = "<?xml version=\"1.0\"?><broker version=\"15.0\"><do-submit-authentication>" +
                   ScreenXml("cert-auth", params) + "</do-submit-authentication></broker>";
    request.session_cookie = cookie_;
    request.host = "desktop.example.test";
    // Fills in what the listener adds for a certificate presented over TLS: the flag, the UPN read
    // from the certificate, and the token mapped from it.
    if (card != nullptr) {
      request.client_certificate = true;
      platform::CertificateFacts facts;
      EXPECT_EQ(platform::ReadCertificateFacts(card->der, &facts), 0u);
      request.certificate_upn = facts.upn;
      platform::MapCertificateToToken(card->der, &request.token);
    }
    ClientReply reply;
    ProcessClientRequest(request, &reply);
    return reply;
  }

  // The PIN as stored on the session, decrypted.
  CORE::corestring StoredPin() const {
    return unprotectCredential(SessionGetSmartCardPinEncrypted(session_id_));
  }

  TestCertificate root_;
  std::string alice_sid_;
  std::string bob_sid_;
};

TEST_F(CertAuthTest, RequestCertificateSignsItsOwnerIn) {
  Configure(1, false);
  // The PIN typed with the card is what the session must store.
  std::string answer = SubmitCard(Card("alice@example.test"), "2468");
  EXPECT_THAT(answer, HasSubstr("<user-sid>" + alice_sid_ + "</user-sid><result>ok</result>"));
  EXPECT_TRUE(SessionIsAuthenticated(session_id_));
  EXPECT_EQ(SessionGetSid(session_id_), alice_sid_);
  EXPECT_EQ(SessionGetUserName(session_id_), "alice");
  EXPECT_EQ(StoredPin(), "2468");
  EXPECT_EQ(SessionGetClientCertificateUpn(session_id_), "alice@example.test");
  // A certificate sign-in stores no password.
  EXPECT_TRUE(SessionGetPasswordEncrypted(session_id_).empty());
}

TEST_F(CertAuthTest, RequestCertificateThatCannotBeLoggedOnIsRefused) {
  TestCertificate stranger = MakeTestCertificate(
      {.common_name = "Other Root", .not_before = kJan2023, .not_after = kJan2030, .ca = true});
  struct Case {
    const char* name;
    std::string certificate;
  };
  const Case kCases[] = {
      {"not chaining to Root", CertificatePem(Card("alice@example.test", &stranger).der)},
      {"expired", CertificatePem(Card("alice@example.test", nullptr, 1'690'000'000).der)},
      {"without UPN", CertificatePem(Card("").der)},
      {"UPN naming no account", CertificatePem(Card("carol@example.test").der)},
      {"no certificate", ""},
      {"not Base64", "%%%"},
  };
  Configure(1, false);
  for (const Case& c : kCases) {
    // A new table and session for each pass, so nothing is left over from the pass before.
    SessionTableResetForTest();
    session_id_ = SessionAllocate(&cookie_);
    std::string answer =
        Submit("cert-auth", {{"smartCardPIN", "1234"}, {"x509Cert", c.certificate}});
    EXPECT_THAT(answer, HasSubstr(kNotVerified)) << c.name;
    EXPECT_FALSE(SessionIsAuthenticated(session_id_)) << c.name;
    // A refused certificate sign-in keeps no PIN.
    EXPECT_TRUE(SessionGetSmartCardPinEncrypted(session_id_).empty()) << c.name;
  }
}

// A certificate is public: while certificate sign-in is disabled, holding one signs nobody in.
TEST_F(CertAuthTest, DisabledCertificateSignInRefusesTheScreen) {
  Configure(0, false);
  std::string answer = SubmitCard(Card("alice@example.test"));
  EXPECT_THAT(answer, HasSubstr("Smart Card authentication is not enabled"));
  EXPECT_THAT(answer, Not(HasSubstr("<result>ok</result>")));
  EXPECT_FALSE(SessionIsAuthenticated(session_id_));
}

TEST_F(CertAuthTest, EmptyPinFailsEvenWithACertificate) {
  // Mode 2 with an empty PIN is refused, although the certificate itself is valid.
  Configure(2, false);
  std::string answer = SubmitCard(Card("alice@example.test"), "");
  EXPECT_THAT(answer,
              HasSubstr("Smart Card or Certificate authentication failed - no valid certificate "
                        "provided."));
  EXPECT_FALSE(SessionIsAuthenticated(session_id_));
}

// What a refused sign-in learnt stays out of the session, so a later password sign-in cannot
// launch with the card's PIN.
TEST_F(CertAuthTest, RefusedSignInKeepsNoPinForALaterPasswordSignIn) {
  Configure(1, false);
  struct Case {
    const char* name;
    const char* upn;
    CORE::PropertyBag agent;
    const char* refusal;
  };
  const Case kCases[] = {
      {"not entitled", "bob@example.test", AgentReply(), kNotEntitled},
      {"session limit", "alice@example.test", AgentReply(1, 1), "Maximum sessions exceeded."},
  };
  for (const Case& c : kCases) {
    SessionTableResetForTest();
    session_id_ = SessionAllocate(&cookie_);
    FakeDesktopManager::SetListSessionsReply(c.agent);
    EXPECT_THAT(SubmitCard(Card(c.upn), "9999"), HasSubstr(c.refusal)) << c.name;
    EXPECT_TRUE(SessionGetSmartCardPinEncrypted(session_id_).empty()) << c.name;
    EXPECT_TRUE(SessionGetClientCertificateUpn(session_id_).empty()) << c.name;
    EXPECT_TRUE(SessionGetUserName(session_id_).empty()) << c.name;
    // Restores the default agent reply, so that the password sign-in can succeed.
    FakeDesktopManager::SetListSessionsReply(AgentReply());
    EXPECT_THAT(SubmitPassword("alice", "pw-alice"), HasSubstr("<result>ok</result>")) << c.name;
    // The password sign-in must not pick up the PIN that the refused card sign-in was given.
    EXPECT_TRUE(StoredPin().empty()) << c.name;
    EXPECT_EQ(unprotectCredential(SessionGetPasswordEncrypted(session_id_)), "pw-alice");
  }
}

TEST_F(CertAuthTest, TlsCertificateSignInTakesThreePosts) {
  Configure(1, true);
  const TestCertificate card = Card("alice@example.test");
  const Params screen = {{"smartCardPIN", "1357"}, {"accept", "TRUE"}};
  // The first post carries no certificate. It is redirected to the certificate endpoint and
  // nothing is stored yet.
  ClientReply first = Post(screen);
  EXPECT_EQ(first.redirect_path, "/brokercert/xml");
  EXPECT_TRUE(SessionGetSmartCardPinEncrypted(session_id_).empty());

  // On the certificate endpoint the PIN is stored and the client is sent back, but the session is
  // not yet signed in.
  ClientReply second = Post(screen, &card);
  EXPECT_EQ(second.redirect_path, "/broker/xml");
  EXPECT_EQ(StoredPin(), "1357");
  EXPECT_FALSE(SessionIsAuthenticated(session_id_));

  // The third post completes the sign-in with the identity mapped in the second.
  ClientReply third = Post(screen);
  EXPECT_TRUE(third.redirect_path.empty());
  EXPECT_THAT(third.text, HasSubstr("<user-sid>" + alice_sid_ + "</user-sid><result>ok"));
  EXPECT_TRUE(SessionIsAuthenticated(session_id_));
  EXPECT_EQ(StoredPin(), "1357");
}

TEST_F(CertAuthTest, TlsSignInRefusals) {
  Configure(1, true);
  const TestCertificate alice = Card("alice@example.test");
  const TestCertificate bob = Card("bob@example.test");
  const TestCertificate unmapped = Card("carol@example.test");
  struct Case {
    const char* name;
    std::vector<const TestCertificate*> presented;  // on the certificate endpoint, in order
    const char* accept;
    const char* refusal;
  };
  const Case kCases[] = {
      {"not a member", {&bob}, "true", kNotEntitled},
      // The second certificate decides alone: the first one's membership is not inherited.
      {"a member's certificate, then a non-member's", {&alice, &bob}, "true", kNotEntitled},
      {"not accepted", {&alice}, "false", xmlapi::kDefaultFailureText},
      {"no account mapped", {&unmapped}, "true", kNotVerified},
  };
  for (const Case& c : kCases) {
    SessionTableResetForTest();
    session_id_ = SessionAllocate(&cookie_);
    const Params screen = {{"smartCardPIN", "1357"}, {"accept", c.accept}};
    // Posts each certificate on the certificate endpoint in turn, then posts once more without one
    // to end the sign-in.
    for (const TestCertificate* card : c.presented) Post(screen, card);
    ClientReply last = Post(screen);
    EXPECT_TRUE(last.redirect_path.empty()) << c.name;
    EXPECT_THAT(last.text, HasSubstr(c.refusal)) << c.name;
    EXPECT_FALSE(SessionIsAuthenticated(session_id_)) << c.name;
  }
}

// A certificate that names no user would be asked for again and again: it is refused instead.
TEST_F(CertAuthTest, TlsCertificateWithoutUpnIsRefusedNotRedirected) {
  Configure(1, true);
  const TestCertificate nameless = Card("");
  ClientReply reply = Post({{"smartCardPIN", "1357"}, {"accept", "true"}}, &nameless);
  // Refused at once, with no redirect back for another certificate and no PIN stored.
  EXPECT_TRUE(reply.redirect_path.empty());
  EXPECT_THAT(reply.text, HasSubstr(kNotVerified));
  EXPECT_TRUE(SessionGetSmartCardPinEncrypted(session_id_).empty());
}

}  // namespace
}  // namespace xmlapi::testing
