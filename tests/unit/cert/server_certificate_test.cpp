// Choosing, creating and binding the server certificate.
#include "xmlapi/cert/server_certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "cert_test_env.h"
#include "platform/error.h"
#include "test_certificates.h"
#include "xmlapi/cert/certificate_choice.h"
#include "xmlapi/cert/default_certificate.h"

namespace xmlapi::testing {
namespace {

using platform::testing::CertificateParams;
using platform::testing::MakeTestCertificate;
using platform::testing::TestCertificate;

// Application id that the binding test expects on every binding the check makes. It is compared as
// text.
constexpr char kApplicationId[] = "{235F69AD-73FB-4DBD-8203-07291739439B}";

// What a certificate put in the store beforehand is like.
enum class Kind { kValid, kOtherName, kExpired, kNotYetValid, kNotSelfSigned };

// Describes one certificate to seed. tag is the test's own key for finding it again, friendly_name
// is what the store records, and kind picks how MakeSeed shapes it. Two seeds may share a friendly
// name, but each needs its own tag because the tag maps overwrite on a repeat.
struct Seed {
  const char* tag;
  const char* friendly_name;
  Kind kind;
};

TestCertificate MakeSeed(Kind kind) {
  // Baseline for every kind: issued for kDomainName and valid from 30 days before kNow to 300 days
  // after. A seed therefore differs from a usable default certificate only in the one field its
  // kind changes.
  CertificateParams params{
      .common_name = kDomainName, .not_before = kNow - 30 * kDay, .not_after = kNow + 300 * kDay};
  switch (kind) {
    case Kind::kValid:
      break;
    case Kind::kOtherName:
      params.common_name = "old-name.example.test";
      break;
    case Kind::kExpired:
      // One second before kNow, so the certificate has only just expired.
      params.not_after = kNow - 1;
      break;
    case Kind::kNotYetValid:
      // One second after kNow, so the certificate becomes valid only just in the future.
      params.not_before = kNow + 1;
      break;
    case Kind::kNotSelfSigned: {
      // Function-local static, so the issuing CA is built on first use and reused by later calls.
      // Every not-self-signed seed therefore shares one issuer.
      static const TestCertificate ca = MakeTestCertificate({.common_name = "Issuing CA",
                                                             .not_before = kNow - kDay,
                                                             .not_after = kNow + kDay,
                                                             .ca = true});
      // Returns here with the CA as issuer, skipping the self-signed call at the end.
      return MakeTestCertificate(params, &ca);
    }
  }
  return MakeTestCertificate(params);
}

// Reads the SHA-1 thumbprint from the parsed DER. A read failure is only a non-fatal expectation,
// and facts.sha1 is still returned.
std::vector<uint8_t> Thumbprint(const std::vector<uint8_t>& der) {
  platform::CertificateFacts facts;
  EXPECT_EQ(platform::ReadCertificateFacts(der, &facts), platform::kErrorSuccess);
  return facts.sha1;
}

class ServerCertificateTest : public CertTest {
 protected:
  // Adds the seeds to "My" in order; remembers each one's id by tag.
  void AddSeeds(const std::vector<Seed>& seeds) {
    for (const Seed& seed : seeds) {
      TestCertificate made = MakeSeed(seed.kind);
      platform::StoredCertificate added;
      // ASSERT_EQ in a void helper returns from AddSeeds only. The calling test carries on with
      // the later seeds missing.
      ASSERT_EQ(store_->Add("My", made.der, made.key_pem, seed.friendly_name, &added), 0u);
      // Keyed by tag, so a repeated tag keeps only the last seed's id.
      ids_[seed.tag] = added.id;
      thumbprints_[seed.tag] = Thumbprint(made.der);
    }
  }

  // The tags of the seeds still in "My", in order, with "new" for a certificate made by the check.
  std::vector<std::string> TagsInStore() {
    // The list keeps the store's order. The cases' after vectors rely on it, with a created
    // certificate listed after the seeds.
    std::vector<platform::StoredCertificate> list;
    EXPECT_EQ(store_->List("My", &list), 0u);
    std::vector<std::string> tags;
    for (const platform::StoredCertificate& certificate : list) {
      tags.push_back(TagOf(certificate.id));
    }
    return tags;
  }

  // Linear scan of ids_ by value. Any id the test did not seed, such as one the check created,
  // maps to "new".
  std::string TagOf(int64_t id) const {
    for (const auto& [tag, seed_id] : ids_) {
      if (seed_id == id) return tag;
    }
    return "new";
  }

  std::optional<platform::StoredCertificate> Bound() {
    platform::TlsBinding binding;
    // Looks on port 8443 of the wildcard address. A missing binding yields nullopt instead of a
    // test failure here.
    if (bindings_->Get("0.0.0.0", 8443, &binding) != platform::kErrorSuccess) return std::nullopt;
    platform::StoredCertificate certificate;
    // Maps the bound hash back to its certificate in "My", so callers can compare store ids and
    // friendly names.
    EXPECT_EQ(store_->FindByThumbprint("My", binding.certificate_hash, &certificate), 0u);
    return certificate;
  }

  // Store id of each seed by tag. It is cleared by hand between cases.
  std::map<std::string, int64_t> ids_;
  // SHA-1 thumbprint of each seed by tag, filled alongside ids_.
  std::map<std::string, std::vector<uint8_t>> thumbprints_;
};

TEST_F(ServerCertificateTest, ChoosesTheCertificateByTheStateOfTheStore) {
  struct Case {
    const char* name;
    std::vector<Seed> seeds;
    std::vector<std::string> after;  // tags left in "My", "new" for a created one
    std::string bound;               // tag of the bound certificate
    std::vector<std::pair<std::string, std::string>> lines;  // level, text
  };
  const std::string kExpiredLine =
      "Current time is after the valid default SSL server certificate NotAfter time. It has "
      "expired.";
  const std::string kCreatedLine =
      "SSL Server certificate with a friendly name of \"kovdefault\" generated";
  // A "kov" certificate wins over "kovdefault" even outside its validity window, and that only
  // draws a warning. A "kovdefault" is kept only when it names this host, is self-signed and is
  // inside its window; otherwise it is deleted and a new one is made. Listed log lines only have
  // to appear; other lines are not checked.
  const Case kCases[] = {
      {"empty store",
       {},
       {"new"},
       "new",
       {{"TRACE",
         "No SSL Server certificate found with a friendly name of \"kov\" so we use a "
         "self-signed one"},
        {"INFO", "Generating SSL Server certificate with a friendly name of \"kovdefault\""},
        {"DEBUG", "Creating self-signed SSL Server certificate"},
        {"DEBUG", "Successfully created default self-signed SSL Server certificate"},
        {"INFO", kCreatedLine},
        {"TRACE", "SSL Server certificate set in HTTP.SYS store"}}},
      {"kov next to a valid kovdefault",
       {{"default", "kovdefault", Kind::kValid}, {"kov", "kov", Kind::kValid}},
       {"default", "kov"},
       "kov",
       {{"TRACE", "Certificate with a friendly name of \"kov\" found"}}},
      {"an expired kov is still used",
       {{"kov", "kov", Kind::kExpired}},
       {"kov"},
       "kov",
       {{"WARN", kExpiredLine}}},
      {"a kov not yet valid is still used",
       {{"kov", "kov", Kind::kNotYetValid}},
       {"kov"},
       "kov",
       {{"WARN",
         "Current time is before the valid default SSL server certificate NotBefore "
         "time"}}},
      {"a valid kovdefault is kept",
       {{"other", "other", Kind::kValid}, {"default", "kovdefault", Kind::kValid}},
       {"other", "default"},
       "default",
       {{"TRACE", "Certificate has a friendly name"},
        {"TRACE", "Name of default SSL server certificate \"host.example.test\"."},
        {"TRACE", "Using existing default SSL server certificate."}}},
      {"a kovdefault for another name is replaced",
       {{"renamed", "kovdefault", Kind::kOtherName}},
       {"new"},
       "new",
       {{"WARN",
         "Default SSL server certificate is not for this hostname. The name may have "
         "changed."},
        {"INFO", "Invalid Default SSL server certificate deleted."},
        {"INFO", kCreatedLine}}},
      {"an expired kovdefault before a valid one",
       {{"expired", "kovdefault", Kind::kExpired}, {"valid", "kovdefault", Kind::kValid}},
       {"valid"},
       "valid",
       {{"WARN", kExpiredLine}}},
      {"a kovdefault not self-signed is replaced",
       {{"issued", "kovdefault", Kind::kNotSelfSigned}},
       {"new"},
       "new",
       {{"WARN", "Default SSL server certificate is not self signed"}}},
      {"a kovdefault not yet valid is replaced",
       {{"early", "kovdefault", Kind::kNotYetValid}},
       {"new"},
       "new",
       {{"WARN",
         "Current time is before the valid default SSL server certificate NotBefore "
         "time"}}},
      {"names compare exactly",
       {{"Kov", "Kov", Kind::kValid},
        {"KOVDEFAULT", "KOVDEFAULT", Kind::kExpired},
        {"kov ", "kov ", Kind::kValid}},
       {"Kov", "KOVDEFAULT", "kov ", "new"},
       "new",
       {{"INFO", kCreatedLine}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // TearDown followed by SetUp gives each case a fresh environment inside one test. ids_ is
    // cleared so that tags from the previous case cannot match ids in the new store.
    TearDown();
    SetUp();
    ids_.clear();
    AddSeeds(c.seeds);
    ASSERT_TRUE(CheckServerCertificate());
    EXPECT_EQ(TagsInStore(), c.after);
    std::optional<platform::StoredCertificate> bound = Bound();
    ASSERT_TRUE(bound);
    EXPECT_EQ(TagOf(bound->id), c.bound);
    // A created certificate has no seed tag, so its friendly name is checked instead.
    if (c.bound == "new") {
      EXPECT_EQ(bound->friendly_name, "kovdefault");
    }
    for (const auto& [level, text] : c.lines) {
      // On failure the whole log is printed, to show what was actually written.
      EXPECT_TRUE(Logged(level, text)) << level << " " << text << "\n" << LogText();
    }
  }
}

TEST_F(ServerCertificateTest, TheCreatedCertificateServesThisHostForTenYears) {
  struct Case {
    int64_t now;
    int64_t not_after;
  };
  // In the second case the span is 2'024'820'000 − 1'709'200'800 = 315,619,200 seconds (3653
  // days). It starts on a leap day that has no match ten years on, so the end rolls to the
  // following day at the same time.
  const Case kCases[] = {
      {kNow, 2'035'368'000},           // 2024-07-01T12:00:00Z -> 2034-07-01T12:00:00Z
      {1'709'200'800, 2'024'820'000},  // 2024-02-29T10:00:00Z -> 2034-03-01T10:00:00Z
  };
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    // Set after SetUp, so the check reads this value as the current time.
    platform::SetClockForTest(c.now);
    ASSERT_TRUE(CheckServerCertificate());
    std::optional<platform::StoredCertificate> bound = Bound();
    ASSERT_TRUE(bound);
    EXPECT_TRUE(bound->has_private_key);
    platform::CertificateFacts facts;
    ASSERT_EQ(platform::ReadCertificateFacts(bound->der, &facts), 0u);
    // The created certificate names this host in both subject and DNS name. Its not_before is
    // exactly the clock's time, with no back-dating.
    EXPECT_EQ(facts.subject, "CN=host.example.test");
    EXPECT_EQ(facts.dns_name, kDomainName);
    EXPECT_TRUE(facts.self_signed);
    EXPECT_EQ(facts.not_before, c.now);
    EXPECT_EQ(facts.not_after, c.not_after) << c.now;
  }
}

TEST(DefaultCertificateNotAfterTest, AddsTenYearsKeepingTheTimeOfDay) {
  struct Case {
    int64_t now;
    int64_t expected;
  };
  // 1'709'164'800 → 2'024'784'000 adds 315,619,200 s (3653 days), while 1'735'689'599 →
  // 2'051'222'399 adds 315,532,800 s (3652 days). The span therefore follows the calendar rather
  // than a fixed count of seconds, and the time of day carries over unchanged.
  const Case kCases[] = {
      {1'709'164'799, 2'024'783'999},  // 2024-02-28T23:59:59Z -> 2034-02-28T23:59:59Z
      {1'709'164'800, 2'024'784'000},  // 2024-02-29T00:00:00Z -> 2034-03-01T00:00:00Z
      {1'709'251'199, 2'024'870'399},  // 2024-02-29T23:59:59Z -> 2034-03-01T23:59:59Z
      {1'735'689'599, 2'051'222'399},  // 2024-12-31T23:59:59Z -> 2034-12-31T23:59:59Z
      {1'582'934'400, 1'898'553'600},  // 2020-02-29T00:00:00Z -> 2030-03-01T00:00:00Z
  };
  for (const Case& c : kCases) EXPECT_EQ(DefaultCertificateNotAfter(c.now), c.expected) << c.now;
}

TEST_F(ServerCertificateTest, BindsTheWildcardAddressWithTheFlagsCertificateSignInNeeds) {
  struct Case {
    bool ssl_cert_auth;
    int cert_auth;
    uint32_t flags;
  };
  // Flags come out as 3 only when ssl_cert_auth is on and cert_auth is nonzero. Either setting
  // alone leaves 0.
  const Case kCases[] = {{false, 0, 0}, {false, 2, 0}, {true, 0, 0}, {true, 1, 3}, {true, 2, 3}};
  for (const Case& c : kCases) {
    TearDown();
    SetUp();
    ProcessSettings settings;
    settings.https_port = 9443;
    settings.x509_ssl_cert_auth = c.ssl_cert_auth;
    settings.x509_cert_auth = c.cert_auth;
    SetSettings(settings);
    ASSERT_TRUE(CheckServerCertificate());
    platform::TlsBinding binding;
    // The port comes from the settings: 9443 is bound while 8443 stays unbound, which gives
    // kErrorFileNotFound below.
    ASSERT_EQ(bindings_->Get("0.0.0.0", 9443, &binding), 0u);
    EXPECT_EQ(binding.application_id, kApplicationId);
    EXPECT_EQ(binding.flags, c.flags) << c.ssl_cert_auth << " " << c.cert_auth;
    // 20 bytes is the length of a SHA-1 thumbprint.
    EXPECT_EQ(binding.certificate_hash.size(), 20u);
    EXPECT_EQ(bindings_->Get("0.0.0.0", 8443, &binding), platform::kErrorFileNotFound);
  }
}

TEST_F(ServerCertificateTest, ReplacesABindingLeftByAnEarlierStart) {
  platform::TlsBinding old;
  old.port = 8443;
  // This pre-existing binding on 8443 holds a hash of twenty 0x11 bytes that matches no stored
  // certificate. The check must drop it and bind the seeded kov instead.
  old.certificate_hash = std::vector<uint8_t>(20, 0x11);
  ASSERT_EQ(bindings_->Set(old), 0u);
  AddSeeds({{"kov", "kov", Kind::kValid}});
  ASSERT_TRUE(CheckServerCertificate());
  EXPECT_EQ(Bound()->id, ids_["kov"]);
  EXPECT_TRUE(Logged("TRACE", "Old SSL Server certificate deleted from HTTP.SYS store"));
}

}  // namespace
}  // namespace xmlapi::testing
