// Making a self-signed certificate step by step: the key, the certificate, its name and purposes.
#include "platform/certificate_maker.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

#include "platform/cert_store.h"
#include "platform/error.h"
#include "test_certificates.h"

namespace platform {
namespace {

constexpr int64_t kJan2024 = 1704067200;  // 2024-01-01T00:00:00Z
constexpr int64_t kJan2034 = 2019686400;  // 2034-01-01T00:00:00Z
constexpr int64_t kJan2060 = 2840140800;  // 2060-01-01T00:00:00Z: needs a GeneralizedTime
constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";
constexpr char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
constexpr int kQuickKeyBits = 1024;  // the smallest key the maker makes, where size is no matter

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
std::unique_ptr<X509, X509Free> Parse(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  return std::unique_ptr<X509, X509Free>(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Whether `key_pem` holds the private key of the certificate `der`.
bool KeyMatches(const std::vector<uint8_t>& der, const std::string& key_pem) {
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  auto certificate = Parse(der);
  bool matches = key != nullptr && certificate && X509_check_private_key(certificate.get(), key);
  EVP_PKEY_free(key);
  return matches;
}

SelfSignedRequest HostRequest(int64_t not_before = kJan2024, int64_t not_after = kJan2034) {
  return SelfSignedRequest{"host.example.test", not_before, not_after};
}

class CertificateMakerTest : public ::testing::Test {
 protected:
  // A draft holding a key, and the certificate of `request` when asked.
  void Make(CertificateDraft* draft, int key_bits = kQuickKeyBits,
            const SelfSignedRequest* request = nullptr) {
    ASSERT_EQ(maker_->GenerateKey(key_bits, draft), kErrorSuccess);
    if (request != nullptr) {
      ASSERT_EQ(maker_->CreateSelfSigned(*request, draft), kErrorSuccess);
    }
  }

  std::shared_ptr<CertificateMaker> maker_ = NewCertificateMaker();
};

TEST_F(CertificateMakerTest, MakesAServerCertificateThatTheStoreTakesWithItsKey) {
  CertificateDraft draft;
  const SelfSignedRequest request = HostRequest();
  Make(&draft, 2048, &request);
  EXPECT_TRUE(draft.private_key_pem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
  auto made = Parse(draft.der);
  ASSERT_TRUE(made);
  EXPECT_EQ(X509_get_version(made.get()), X509_VERSION_3);
  EXPECT_EQ(X509_get_signature_nid(made.get()), NID_sha256WithRSAEncryption);
  EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(made.get())), 2048);
  EXPECT_EQ(EVP_PKEY_get_base_id(X509_get0_pubkey(made.get())), EVP_PKEY_RSA);
  EXPECT_EQ(X509_get_ext_count(made.get()), 0) << "no extension before a purpose is set";

  ASSERT_EQ(maker_->SetFriendlyName("kovdefault", &draft), kErrorSuccess);
  const std::vector<uint8_t> unsigned_der = draft.der;
  ASSERT_EQ(maker_->AddExtendedKeyUsage(kServerAuth, &draft), kErrorSuccess);
  EXPECT_NE(draft.der, unsigned_der);

  CertificateFacts facts;
  ASSERT_EQ(ReadCertificateFacts(draft.der, &facts), kErrorSuccess);
  EXPECT_EQ(facts.subject, "CN=host.example.test");
  EXPECT_EQ(facts.dns_name, "host.example.test");
  EXPECT_EQ(facts.not_before, kJan2024);
  EXPECT_EQ(facts.not_after, kJan2034);
  EXPECT_TRUE(facts.self_signed) << "signed again after the purpose was added";
  auto x = Parse(draft.der);
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_get_ext_count(x.get()), 1);
  EXPECT_EQ(X509_get_extended_key_usage(x.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_TRUE(KeyMatches(draft.der, draft.private_key_pem));

  std::shared_ptr<CertificateStore> store = NewMemoryCertificateStore();
  StoredCertificate added;
  ASSERT_EQ(store->Add("My", draft.der, draft.private_key_pem, draft.friendly_name, &added),
            kErrorSuccess);
  EXPECT_EQ(added.friendly_name, "kovdefault");
  EXPECT_TRUE(added.has_private_key);
}

TEST_F(CertificateMakerTest, EachCertificateHasItsOwnKeyAndThumbprint) {
  const SelfSignedRequest request = HostRequest();
  CertificateDraft first, second;
  Make(&first, kQuickKeyBits, &request);
  Make(&second, kQuickKeyBits, &request);
  EXPECT_NE(first.private_key_pem, second.private_key_pem);
  EXPECT_NE(first.der, second.der);
}

TEST_F(CertificateMakerTest, KeepsTimesBeyond2049AndLongNames) {
  SelfSignedRequest request = HostRequest(kJan2034, kJan2060);
  request.common_name = std::string(100, 'a') + ".example.test";  // longer than 64 characters
  CertificateDraft draft;
  Make(&draft, kQuickKeyBits, &request);
  CertificateFacts facts;
  ASSERT_EQ(ReadCertificateFacts(draft.der, &facts), kErrorSuccess);
  EXPECT_EQ(facts.not_after, kJan2060);
  EXPECT_EQ(facts.dns_name, request.common_name);
}

TEST_F(CertificateMakerTest, PurposesAccumulateOnceEach) {
  const SelfSignedRequest request = HostRequest();
  CertificateDraft draft;
  Make(&draft, kQuickKeyBits, &request);
  ASSERT_EQ(maker_->AddExtendedKeyUsage(kServerAuth, &draft), kErrorSuccess);
  ASSERT_EQ(maker_->AddExtendedKeyUsage(kServerAuth, &draft), kErrorSuccess);
  ASSERT_EQ(maker_->AddExtendedKeyUsage(kClientAuth, &draft), kErrorSuccess);
  auto x = Parse(draft.der);
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_get_ext_count(x.get()), 1);
  EXPECT_EQ(X509_get_extended_key_usage(x.get()),
            static_cast<uint32_t>(XKU_SSL_SERVER | XKU_SSL_CLIENT));
  CertificateFacts facts;
  ASSERT_EQ(ReadCertificateFacts(draft.der, &facts), kErrorSuccess);
  EXPECT_TRUE(facts.self_signed);
}

TEST_F(CertificateMakerTest, RefusesBadStepsAndLeavesTheDraftAsItWas) {
  const SelfSignedRequest good = HostRequest();
  const testing::TestCertificate stranger =
      testing::MakeTestCertificate({.common_name = "other", .not_before = 1, .not_after = 2});
  enum Draft { kEmpty, kMade, kForeignCertificate };  // kMade: a key and its certificate
  struct Case {
    const char* name;
    Draft draft;
    std::function<uint32_t(CertificateMaker&, CertificateDraft*)> step;
    uint32_t error;
  };
  const Case kCases[] = {
      {"small key", kEmpty, [](auto& m, auto* d) { return m.GenerateKey(512, d); },
       kErrorInvalidParameter},
      {"huge key", kEmpty, [](auto& m, auto* d) { return m.GenerateKey(16385, d); },
       kErrorInvalidParameter},
      {"certificate without a key", kEmpty,
       [&](auto& m, auto* d) { return m.CreateSelfSigned(good, d); }, kErrorInvalidParameter},
      {"empty name", kMade,
       [](auto& m, auto* d) {
         return m.CreateSelfSigned(SelfSignedRequest{"", 1, 2}, d);
       },
       kErrorInvalidParameter},
      {"name with NUL", kMade,
       [](auto& m, auto* d) {
         return m.CreateSelfSigned(SelfSignedRequest{std::string("a\0b", 3), 1, 2}, d);
       },
       kErrorInvalidParameter},
      {"end before start", kMade,
       [](auto& m, auto* d) {
         return m.CreateSelfSigned(SelfSignedRequest{"h", 2, 1}, d);
       },
       kErrorInvalidParameter},
      {"end at start", kMade,
       [](auto& m, auto* d) {
         return m.CreateSelfSigned(SelfSignedRequest{"h", 2, 2}, d);
       },
       kErrorInvalidParameter},
      {"friendly name with NUL", kMade,
       [](auto& m, auto* d) { return m.SetFriendlyName(std::string_view("kov\0x", 5), d); },
       kErrorInvalidParameter},
      {"OID that does not parse", kMade,
       [](auto& m, auto* d) { return m.AddExtendedKeyUsage("not an oid", d); },
       kErrorInvalidParameter},
      {"purpose without a certificate", kEmpty,
       [](auto& m, auto* d) { return m.AddExtendedKeyUsage(kServerAuth, d); }, kErrorInvalidData},
      {"purpose with another certificate's key", kForeignCertificate,
       [](auto& m, auto* d) { return m.AddExtendedKeyUsage(kServerAuth, d); },
       kErrorInvalidParameter},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CertificateDraft draft;
    if (c.draft != kEmpty) Make(&draft, kQuickKeyBits, &good);
    if (c.draft == kForeignCertificate) draft.der = stranger.der;
    const std::string key_before = draft.private_key_pem;
    const std::vector<uint8_t> der_before = draft.der;
    EXPECT_EQ(c.step(*maker_, &draft), c.error);
    EXPECT_EQ(draft.private_key_pem, key_before);
    EXPECT_EQ(draft.der, der_before);
    EXPECT_EQ(draft.friendly_name, "");
  }
}

}  // namespace
}  // namespace platform
