// Reading what the system needs of a certificate.
#include <gtest/gtest.h>

#include "platform/cert_store.h"
#include "platform/error.h"
#include "test_certificates.h"

namespace platform {
namespace {

using testing::CertificateParams;
using testing::MakeTestCertificate;
using testing::TestCertificate;

constexpr int64_t kJan2024 = 1704067200;  // 2024-01-01T00:00:00Z
constexpr int64_t kJan2034 = 2019686400;  // 2034-01-01T00:00:00Z

TEST(ReadCertificateFactsTest, ReadsNamesFromTheAlternativeNameThenTheSubject) {
  struct Case {
    const char* name;
    CertificateParams params;
    const char* subject;
    const char* dns_name;
    const char* upn;
    const char* email;
  };
  const Case kCases[] = {
      {"first DNS entry wins over the CN",
       {.common_name = "cn.example.test", .dns_names = {"one.example.test", "two.example.test"}},
       "CN=cn.example.test",
       "one.example.test",
       "",
       ""},
      {"CN when there is no DNS entry",
       {.common_name = "cn.example.test"},
       "CN=cn.example.test",
       "cn.example.test",
       "",
       ""},
      {"UPN and e-mail of the alternative name",
       {.common_name = "Alice",
        .upn = "alice@example.test",
        .email = "a.l@example.test",
        .subject_email = "subject@example.test"},
       "emailAddress=subject@example.test, CN=Alice",
       "Alice",
       "alice@example.test",
       "a.l@example.test"},
      {"e-mail of the subject when the alternative name has none",
       {.common_name = "Bob", .subject_email = "bob@example.test"},
       "emailAddress=bob@example.test, CN=Bob",
       "Bob",
       "",
       "bob@example.test"},
      {"no names at all", {}, "", "", "", ""},
  };
  for (const Case& c : kCases) {
    CertificateParams params = c.params;
    params.not_before = kJan2024;
    params.not_after = kJan2034;
    TestCertificate made = MakeTestCertificate(params);
    CertificateFacts facts;
    ASSERT_EQ(ReadCertificateFacts(made.der, &facts), kErrorSuccess) << c.name;
    EXPECT_EQ(facts.subject, c.subject) << c.name;
    EXPECT_EQ(facts.dns_name, c.dns_name) << c.name;
    EXPECT_EQ(facts.upn, c.upn) << c.name;
    EXPECT_EQ(facts.email, c.email) << c.name;
  }
}

TEST(ReadCertificateFactsTest, SelfSignedNeedsTheSameNameAndItsOwnSignature) {
  CertificateParams ca_params{
      .common_name = "Test CA", .not_before = kJan2024, .not_after = kJan2034, .ca = true};
  TestCertificate ca = MakeTestCertificate(ca_params);
  // Issued by the CA under the CA's own name: the names match, the signature is not its own.
  TestCertificate same_name = MakeTestCertificate(ca_params, &ca);
  TestCertificate leaf = MakeTestCertificate(
      {.common_name = "host.example.test", .not_before = kJan2024, .not_after = kJan2034}, &ca);

  CertificateFacts facts;
  ASSERT_EQ(ReadCertificateFacts(ca.der, &facts), kErrorSuccess);
  EXPECT_TRUE(facts.self_signed);
  ASSERT_EQ(ReadCertificateFacts(same_name.der, &facts), kErrorSuccess);
  EXPECT_FALSE(facts.self_signed);
  ASSERT_EQ(ReadCertificateFacts(leaf.der, &facts), kErrorSuccess);
  EXPECT_FALSE(facts.self_signed);
}

TEST(ReadCertificateFactsTest, RefusesWhatIsNotExactlyOneCertificate) {
  TestCertificate made =
      MakeTestCertificate({.common_name = "x", .not_before = kJan2024, .not_after = kJan2034});
  std::vector<uint8_t> truncated(made.der.begin(), made.der.end() - 1);
  std::vector<uint8_t> trailing = made.der;
  trailing.push_back(0);
  std::vector<uint8_t> flipped = made.der;
  flipped[1] ^= 0xff;  // the outer length
  const std::vector<uint8_t> kBad[] = {{}, {0x30, 0x00}, truncated, trailing, flipped};
  for (const std::vector<uint8_t>& der : kBad) {
    CertificateFacts facts;
    facts.subject = "untouched";
    EXPECT_EQ(ReadCertificateFacts(der, &facts), kErrorInvalidData) << der.size();
    EXPECT_EQ(facts.subject, "untouched");
  }
}

TEST(DecodeCertificatePemTest, TakesTheFirstCertificateBlockAsItStands) {
  TestCertificate first =
      MakeTestCertificate({.common_name = "first", .not_before = kJan2024, .not_after = kJan2034});
  TestCertificate second =
      MakeTestCertificate({.common_name = "second", .not_before = kJan2024, .not_after = kJan2034});
  std::string pem = first.key_pem + "some words\n" + testing::CertificatePem(first.der) +
                    testing::CertificatePem(second.der);
  std::vector<uint8_t> der;
  ASSERT_EQ(DecodeCertificatePem(pem, &der), kErrorSuccess);
  EXPECT_EQ(der, first.der);

  EXPECT_EQ(DecodeCertificatePem(first.key_pem, &der), kErrorInvalidData);
  EXPECT_EQ(DecodeCertificatePem("", &der), kErrorInvalidData);
  EXPECT_EQ(
      DecodeCertificatePem("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", &der),
      kErrorInvalidData);
}

}  // namespace
}  // namespace platform
