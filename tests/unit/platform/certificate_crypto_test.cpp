// Making self-signed certificates and reading what the system needs of a certificate.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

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
constexpr int64_t kJan2060 = 2840140800;  // 2060-01-01T00:00:00Z: needs a GeneralizedTime
constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
std::unique_ptr<X509, X509Free> Parse(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

std::vector<uint8_t> Sha1Of(const std::vector<uint8_t>& der) {
  std::vector<uint8_t> digest(20);
  unsigned int length = 0;
  EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

SelfSignedRequest ServerRequest(int64_t not_before, int64_t not_after) {
  SelfSignedRequest request;
  request.common_name = "host.example.test";
  request.not_before = not_before;
  request.not_after = not_after;
  request.extended_key_usages = {kServerAuth};
  return request;
}

TEST(CreateSelfSignedCertificateTest, MakesAServerCertificateWithItsKey) {
  std::vector<uint8_t> der;
  std::string key_pem;
  ASSERT_EQ(CreateSelfSignedCertificate(ServerRequest(kJan2024, kJan2034), &der, &key_pem),
            kErrorSuccess);

  CertificateFacts facts;
  ASSERT_EQ(ReadCertificateFacts(der, &facts), kErrorSuccess);
  EXPECT_EQ(facts.subject, "CN=host.example.test");
  EXPECT_EQ(facts.dns_name, "host.example.test");
  EXPECT_EQ(facts.not_before, kJan2024);
  EXPECT_EQ(facts.not_after, kJan2034);
  EXPECT_TRUE(facts.self_signed);
  EXPECT_EQ(facts.sha1, Sha1Of(der));
  EXPECT_EQ(facts.upn, "");
  EXPECT_EQ(facts.email, "");

  auto x = Parse(der);
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_get_version(x.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(x.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(x.get())), 2048);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(x.get())), EVP_PKEY_RSA);
  // Server authentication is the only purpose and the only extension.
  EXPECT_EQ(X509_get_ext_count(x.get()), 1);
  EXPECT_EQ(X509_get_extended_key_usage(x.get()), static_cast<uint32_t>(XKU_SSL_SERVER));

  EXPECT_TRUE(key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n")) << key_pem.substr(0, 40);
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(X509_check_private_key(x.get(), key), 1);
  EVP_PKEY_free(key);
}

TEST(CreateSelfSignedCertificateTest, EachCertificateHasItsOwnKeyAndThumbprint) {
  std::vector<uint8_t> first, second;
  std::string first_key, second_key;
  ASSERT_EQ(CreateSelfSignedCertificate(ServerRequest(kJan2024, kJan2034), &first, &first_key), 0u);
  ASSERT_EQ(CreateSelfSignedCertificate(ServerRequest(kJan2024, kJan2034), &second, &second_key),
            0u);
  EXPECT_NE(first_key, second_key);
  EXPECT_NE(Sha1Of(first), Sha1Of(second));
}

TEST(CreateSelfSignedCertificateTest, KeepsTimesBeyond2049AndLongNames) {
  SelfSignedRequest request = ServerRequest(kJan2034, kJan2060);
  request.common_name = std::string(100, 'a') + ".example.test";  // longer than 64 characters
  request.extended_key_usages.clear();
  std::vector<uint8_t> der;
  std::string key_pem;
  ASSERT_EQ(CreateSelfSignedCertificate(request, &der, &key_pem), kErrorSuccess);
  CertificateFacts facts;
  ASSERT_EQ(ReadCertificateFacts(der, &facts), kErrorSuccess);
  EXPECT_EQ(facts.not_after, kJan2060);
  EXPECT_EQ(facts.dns_name, request.common_name);
  EXPECT_EQ(X509_get_ext_count(Parse(der).get()), 0);
}

TEST(CreateSelfSignedCertificateTest, RefusesBadRequests) {
  struct Case {
    const char* name;
    void (*change)(SelfSignedRequest*);
  };
  const Case kCases[] = {
      {"empty name", [](SelfSignedRequest* r) { r->common_name.clear(); }},
      {"name with NUL", [](SelfSignedRequest* r) { r->common_name = std::string("a\0b", 3); }},
      {"small key", [](SelfSignedRequest* r) { r->key_bits = 512; }},
      {"end before start", [](SelfSignedRequest* r) { r->not_after = r->not_before - 1; }},
      {"end at start", [](SelfSignedRequest* r) { r->not_after = r->not_before; }},
      {"bad OID", [](SelfSignedRequest* r) { r->extended_key_usages = {"not an oid"}; }},
  };
  for (const Case& c : kCases) {
    SelfSignedRequest request = ServerRequest(kJan2024, kJan2034);
    c.change(&request);
    std::vector<uint8_t> der;
    std::string key_pem;
    EXPECT_EQ(CreateSelfSignedCertificate(request, &der, &key_pem), kErrorInvalidParameter)
        << c.name;
  }
}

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
