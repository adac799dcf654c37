// The logon by certificate (trust in "Root" at the platform time, then the account its UPN or
// e-mail name names) and the details a diagnostic dump reads from a certificate.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/accounts.h"
#include "platform/cert_store.h"
#include "platform/certificate_details.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "test_certificates.h"

namespace platform {
namespace {

using testing::CertificateParams;
using testing::MakeTestCertificate;
using testing::TestCertificate;

constexpr int64_t kJan2024 = 1704067200;
constexpr int64_t kJan2025 = 1735689600;
constexpr int64_t kJan2034 = 2019686400;
constexpr int64_t kMid2024 = 1719792000;
constexpr char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
constexpr char kSmartCardLogon[] = "1.3.6.1.4.1.311.20.2.2";

class CertificateLogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPasswordHashCostForTesting(1);
    SetAccounts(NewMemoryAccounts());
    SetCertificateStore(NewMemoryCertificateStore());
    SetClockForTest(kMid2024);
    NewAccount alice;
    alice.name = "alice";
    alice.upn = "alice@example.test";
    ASSERT_EQ(AccountsService().AddAccount(alice, &alice_sid_), kErrorSuccess);
    root_ = MakeTestCertificate(
        {.common_name = "Test Root", .not_before = kJan2024, .not_after = kJan2034, .ca = true});
    ASSERT_EQ(CertificateStoreService().Add("Root", root_.der, "", "", nullptr), kErrorSuccess);
  }
  void TearDown() override {
    ResetClockForTest();
    SetCertificateStore(nullptr);
    SetAccounts(nullptr);
    SetPasswordHashCostForTesting(0);
  }

  static CertificateParams Card(std::vector<std::string> usages = {kClientAuth}) {
    return {.common_name = "Alice",
            .upn = "alice@example.test",
            .not_before = kJan2024,
            .not_after = kJan2025,
            .extended_key_usages = std::move(usages)};
  }

  std::string alice_sid_;
  TestCertificate root_;
};

TEST_F(CertificateLogonTest, LogsOnOnlyATrustedCertificateOfAnAccount) {
  TestCertificate stranger = MakeTestCertificate(
      {.common_name = "Other Root", .not_before = kJan2024, .not_after = kJan2034, .ca = true});
  CertificateParams no_name = Card();
  no_name.upn.clear();
  CertificateParams unknown = Card();
  unknown.upn = "carol@example.test";
  CertificateParams by_email = Card();
  by_email.upn.clear();
  by_email.email = "alice@example.test";
  struct Case {
    const char* name;
    TestCertificate certificate;
    int64_t now;
    uint32_t result;
  };
  const Case kCases[] = {
      {"client authentication", MakeTestCertificate(Card(), &root_), kMid2024, 0},
      {"smart-card logon only", MakeTestCertificate(Card({kSmartCardLogon}), &root_), kMid2024, 0},
      {"e-mail name without UPN", MakeTestCertificate(by_email, &root_), kMid2024, 0},
      {"for servers only", MakeTestCertificate(Card({kServerAuth}), &root_), kMid2024,
       kErrorCertWrongUsage},
      {"not chaining to Root", MakeTestCertificate(Card(), &stranger), kMid2024,
       kErrorCertUntrustedRoot},
      {"self-signed", MakeTestCertificate(Card()), kMid2024, kErrorCertUntrustedRoot},
      {"expired at the platform time", MakeTestCertificate(Card(), &root_), kJan2025 + 1,
       kErrorCertExpired},
      {"without UPN or e-mail name", MakeTestCertificate(no_name, &root_), kMid2024,
       kErrorNoneMapped},
      {"UPN naming no account", MakeTestCertificate(unknown, &root_), kMid2024, kErrorNoneMapped},
  };
  for (const Case& c : kCases) {
    SetClockForTest(c.now);
    TokenHandle token = std::make_shared<Token>();
    EXPECT_EQ(CertificateLogon(c.certificate.der, &token), c.result) << c.name;
    if (c.result != 0) {
      EXPECT_FALSE(token) << c.name;
      continue;
    }
    ASSERT_TRUE(token) << c.name;
    EXPECT_EQ(token->user_sid, alice_sid_) << c.name;
  }
  TokenHandle token;
  EXPECT_EQ(CertificateLogon({0x30, 0x00}, &token), kErrorInvalidData);
}

TEST_F(CertificateLogonTest, ReadsWhatADumpShows) {
  CertificateParams params = Card({kClientAuth, kSmartCardLogon});
  params.email = "alice.mail@example.test";
  params.dns_names = {"alice-pc.example.test"};
  TestCertificate card = MakeTestCertificate(params, &root_);
  CertificateDetails details;
  ASSERT_EQ(ReadCertificateDetails(card.der, &details), kErrorSuccess);
  EXPECT_EQ(details.version, 2);
  EXPECT_EQ(details.issuer, "CN=Test Root");
  EXPECT_EQ(details.subject, "CN=Alice");
  EXPECT_EQ(details.not_before, kJan2024);
  EXPECT_EQ(details.not_after, kJan2025);
  EXPECT_FALSE(details.signature_algorithm.oid.empty());
  EXPECT_EQ(details.public_key_algorithm.oid, "1.2.840.10045.2.1");

  auto find = [&](const std::string& oid) {
    return std::find_if(details.extensions.begin(), details.extensions.end(),
                        [&](const CertificateExtension& e) { return e.id.oid == oid; });
  };
  auto usages = find("2.5.29.37");
  ASSERT_NE(usages, details.extensions.end());
  ASSERT_EQ(usages->extended_key_usages.size(), 2u);
  EXPECT_EQ(usages->extended_key_usages[0].oid, kClientAuth);
  EXPECT_EQ(usages->extended_key_usages[1].oid, kSmartCardLogon);

  auto alt = find("2.5.29.17");
  ASSERT_NE(alt, details.extensions.end());
  using Kind = AltNameEntry::Kind;
  std::vector<std::pair<Kind, std::string>> entries;
  for (const AltNameEntry& entry : alt->alt_names) entries.emplace_back(entry.kind, entry.value);
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      std::make_pair(Kind::kOtherName, std::string("alice@example.test"))),
            entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      std::make_pair(Kind::kEmail, std::string("alice.mail@example.test"))),
            entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      std::make_pair(Kind::kDns, std::string("alice-pc.example.test"))),
            entries.end());

  EXPECT_EQ(ReadCertificateDetails({1, 2, 3}, &details), kErrorInvalidData);
}

}  // namespace
}  // namespace platform
