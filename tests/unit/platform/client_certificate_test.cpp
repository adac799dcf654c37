// Trust of client certificates in the store "Root" at the platform's time, and their mapping to
// accounts.
#include <gtest/gtest.h>

#include "platform/accounts.h"
#include "platform/cert_store.h"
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
constexpr int64_t kMid2024 = 1719792000;  // 2024-07-01
constexpr char kClientAuth[] = "1.3.6.1.5.5.7.3.2";
constexpr char kServerAuth[] = "1.3.6.1.5.5.7.3.1";

class ClientCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCertificateStore(NewMemoryCertificateStore());
    SetClockForTest(kMid2024);
    root_ = MakeTestCertificate(
        {.common_name = "Test Root", .not_before = kJan2024, .not_after = kJan2034, .ca = true});
    intermediate_ = MakeTestCertificate({.common_name = "Test Issuing CA",
                                         .not_before = kJan2024,
                                         .not_after = kJan2034,
                                         .ca = true},
                                        &root_);
    ASSERT_EQ(CertificateStoreService().Add("Root", root_.der, "", "", nullptr), kErrorSuccess);
  }
  void TearDown() override {
    ResetClockForTest();
    SetCertificateStore(nullptr);
  }

  static CertificateParams Client(int64_t not_before = kJan2024, int64_t not_after = kJan2025) {
    return {.common_name = "Alice",
            .upn = "alice@example.test",
            .not_before = not_before,
            .not_after = not_after,
            .extended_key_usages = {kClientAuth}};
  }

  TestCertificate root_;
  TestCertificate intermediate_;
};

TEST_F(ClientCertificateTest, TrustsWhatChainsToARootAtThePlatformTime) {
  TestCertificate stranger = MakeTestCertificate(
      {.common_name = "Other Root", .not_before = kJan2024, .not_after = kJan2034, .ca = true});
  struct Case {
    const char* name;
    TestCertificate leaf;
    bool send_intermediate;
    int64_t now;
    uint32_t result;
  };
  const Case kCases[] = {
      {"issued by the root", MakeTestCertificate(Client(), &root_), false, kMid2024, 0},
      {"through an intermediate sent along", MakeTestCertificate(Client(), &intermediate_), true,
       kMid2024, 0},
      {"no certificate purpose at all",
       MakeTestCertificate({.common_name = "Any", .not_before = kJan2024, .not_after = kJan2025},
                           &root_),
       false, kMid2024, 0},
      {"intermediate not sent", MakeTestCertificate(Client(), &intermediate_), false, kMid2024,
       kErrorCertUntrustedRoot},
      {"issued by a root not in the store", MakeTestCertificate(Client(), &stranger), false,
       kMid2024, kErrorCertUntrustedRoot},
      {"self-signed, not in the store", MakeTestCertificate(Client()), false, kMid2024,
       kErrorCertUntrustedRoot},
      {"expired at the platform time", MakeTestCertificate(Client(), &root_), false, kJan2025 + 1,
       kErrorCertExpired},
      {"not yet valid at the platform time", MakeTestCertificate(Client(), &root_), false,
       kJan2024 - 1, kErrorCertExpired},
      {"for servers only",
       MakeTestCertificate({.common_name = "Srv",
                            .not_before = kJan2024,
                            .not_after = kJan2025,
                            .extended_key_usages = {kServerAuth}},
                           &root_),
       false, kMid2024, kErrorCertWrongUsage},
  };
  for (const Case& c : kCases) {
    SetClockForTest(c.now);
    std::vector<std::vector<uint8_t>> sent;
    if (c.send_intermediate) sent.push_back(intermediate_.der);
    EXPECT_EQ(VerifyClientCertificate(c.leaf.der, sent), c.result) << c.name;
  }
}

TEST_F(ClientCertificateTest, RefusesWhatDoesNotParse) {
  TestCertificate leaf = MakeTestCertificate(Client(), &intermediate_);
  EXPECT_EQ(VerifyClientCertificate({0x30, 0x00}, {}), kErrorInvalidData);
  EXPECT_EQ(VerifyClientCertificate(leaf.der, {{0x30, 0x01, 0x00}}), kErrorInvalidData);
}

class CertificateMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPasswordHashCostForTesting(1);
    SetAccounts(NewMemoryAccounts());
    ASSERT_EQ(AccountsService().AddAccount(Account("alice"), &alice_sid_), kErrorSuccess);
    ASSERT_EQ(AccountsService().AddAccount(Account("bob"), &bob_sid_), kErrorSuccess);
  }
  void TearDown() override {
    SetAccounts(nullptr);
    SetPasswordHashCostForTesting(0);
  }

  static NewAccount Account(const std::string& name) {
    NewAccount account;
    account.name = name;
    account.upn = name + "@example.test";
    return account;
  }

  std::string alice_sid_;
  std::string bob_sid_;
};

TEST_F(CertificateMappingTest, MapsTheUpnElseTheEmailNameToAnAccount) {
  struct Case {
    const char* name;
    CertificateParams params;
    uint32_t result;
    const std::string* sid;
  };
  const Case kCases[] = {
      {"UPN", {.common_name = "x", .upn = "alice@example.test"}, 0, &alice_sid_},
      {"UPN in another case", {.common_name = "x", .upn = "ALICE@Example.Test"}, 0, &alice_sid_},
      {"UPN before the e-mail name",
       {.common_name = "x", .upn = "alice@example.test", .email = "bob@example.test"},
       0,
       &alice_sid_},
      {"e-mail name without UPN", {.common_name = "x", .email = "bob@example.test"}, 0, &bob_sid_},
      {"subject e-mail address",
       {.common_name = "x", .subject_email = "bob@example.test"},
       0,
       &bob_sid_},
      {"unknown UPN", {.common_name = "x", .upn = "carol@example.test"}, kErrorNoneMapped, nullptr},
      {"no name at all", {.common_name = "alice"}, kErrorNoneMapped, nullptr},
      {"a plain account name is no UPN",
       {.common_name = "x", .upn = "alice"},
       kErrorNoneMapped,
       nullptr},
      {"a domain-qualified name is no UPN",
       {.common_name = "x", .upn = "HOST\\alice@x"},
       kErrorNoneMapped,
       nullptr},
  };
  for (const Case& c : kCases) {
    CertificateParams params = c.params;
    params.not_before = kJan2024;
    params.not_after = kJan2034;
    TokenHandle token;
    EXPECT_EQ(MapCertificateToToken(MakeTestCertificate(params).der, &token), c.result) << c.name;
    if (c.sid == nullptr) continue;
    ASSERT_TRUE(token) << c.name;
    EXPECT_EQ(token->user_sid, *c.sid) << c.name;
  }
  TokenHandle token;
  EXPECT_EQ(MapCertificateToToken({1, 2, 3}, &token), kErrorInvalidData);
}

}  // namespace
}  // namespace platform
