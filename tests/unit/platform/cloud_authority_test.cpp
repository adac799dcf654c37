// The cloud authentication package stand-in: device nonces, the checks an RDP assertion passes
// before it becomes a credential blob, and the one logon a blob allows.
#include "platform/cloud_authority.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/accounts.h"
#include "platform/base64url.h"
#include "platform/cert_store.h"
#include "platform/clock.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "test_certificates.h"
#include "test_jws.h"

namespace platform {
namespace {

using Json = nlohmann::json;
using testing::MakeTestCertificate;
using testing::TestCertificate;

constexpr int64_t kJan2024 = 1704067200;
constexpr int64_t kMid2024 = 1719792000;
constexpr int64_t kJan2034 = 2019686400;
constexpr char kDeviceId[] = "6f1c1a52-1d7e-4d83-9bde-0b7b0e0f3a11";
constexpr char kUpn[] = "ada@cloud.example";

std::vector<uint8_t> Request(const Json& payload) {
  const std::string text = payload.dump();
  std::vector<uint8_t> buffer(kCloudApHeaderSize + text.size() + 3, 0);
  const uint32_t type = kCloudApMessageType;
  const uint32_t length = static_cast<uint32_t>(text.size());
  std::memcpy(buffer.data(), &type, 4);
  std::memcpy(buffer.data() + 4, kCloudApPluginGuid, 16);
  std::memcpy(buffer.data() + 20, &length, 4);
  std::memcpy(buffer.data() + kCloudApHeaderSize, text.data(), text.size());
  return buffer;
}

class CloudAuthorityTest : public ::testing::Test {
 public:
  void SetUp() override {
    SetRegistry(NewMemoryRegistry());
    SetCertificateStore(NewMemoryCertificateStore());
    SetAccounts(NewMemoryAccounts());
    SetPasswordHashCostForTesting(1);
    SetClockForTest(kMid2024);
    Registry().SetValue(kMachineFactsKey, "CloudDeviceId", RegValue::Sz("", kDeviceId));
    // RSA keys are slow to make: one issuer serves every test.
    static const TestCertificate issuer = MakeTestCertificate({.common_name = "Cloud Token Issuer",
                                                               .not_before = kJan2024,
                                                               .not_after = kJan2034,
                                                               .rsa = true});
    issuer_ = issuer;
    ASSERT_EQ(CertificateStoreService().Add(kCloudTokenIssuerStore, issuer_.der, "", "", nullptr),
              0u);
    ASSERT_EQ(AccountsService().AddAccount({.domain = "",
                                            .name = "ada",
                                            .password = "",
                                            .full_name = "",
                                            .upn = kUpn,
                                            .cloud = true},
                                           &cloud_sid_),
              0u);
    authority_ = NewCloudAuthority();
    ASSERT_EQ(authority_->LookupAuthenticationPackage("CloudAP", &cloud_ap_), 0u);
    ASSERT_EQ(authority_->LookupAuthenticationPackage("negotiate", &negotiate_), 0u);
  }
  void TearDown() override { ResetClockForTest(); }

  // The package's status for `payload`, with its reply in *reply.
  uint32_t Call(const Json& payload, Json* reply) {
    std::vector<uint8_t> bytes;
    uint32_t status = 0;
    std::string refusal;
    EXPECT_EQ(authority_->CallAuthenticationPackage(cloud_ap_, Request(payload), &bytes, &status,
                                                    &refusal),
              0u);
    if (status == 0) *reply = Json::parse(bytes.begin(), bytes.end());
    return status;
  }

  std::string Nonce() {
    Json reply;
    EXPECT_EQ(Call({{"call", 9}, {"correlationId", "c"}}, &reply), 0u);
    return reply.value("ts_nonce", "");
  }

  Json Claims(const std::string& nonce) {
    return {
        {"upn", kUpn}, {"aud", CloudResourceUri(true)}, {"nonce", nonce}, {"exp", kMid2024 + 300}};
  }

  std::string Assertion(const Json& claims, const TestCertificate& signer) {
    return testing::SignCompactRs256(R"({"alg":"RS256","typ":"JWT"})", claims.dump(),
                                     signer.key_pem);
  }

  // The package status for turning `assertion` into a blob; the blob's bytes in *blob.
  uint32_t ToBlob(const std::string& assertion, std::vector<uint8_t>* blob = nullptr) {
    Json reply;
    Json inner = {{"rdp_assertion", assertion}};
    uint32_t status =
        Call({{"call", 10}, {"payload", inner.dump()}, {"correlationId", "c"}}, &reply);
    if (status == 0 && blob != nullptr) {
      const std::string text = reply.value("authbuffer", "");
      blob->resize(text.size());
      int length = EVP_DecodeBlock(blob->data(), reinterpret_cast<const uint8_t*>(text.data()),
                                   static_cast<int>(text.size()));
      blob->resize(static_cast<size_t>(length) - std::count(text.begin(), text.end(), '='));
    }
    return status;
  }

  uint32_t Logon(const std::vector<uint8_t>& blob, TokenHandle* token) {
    uint32_t sub_status = 0;
    std::string refusal;
    return authority_->LogonUser("Terminal Services API", kNetworkLogon, negotiate_, blob, token,
                                 &sub_status, &refusal);
  }

  TestCertificate issuer_;
  std::string cloud_sid_;
  std::shared_ptr<CloudAuthority> authority_;
  uint32_t cloud_ap_ = 0;
  uint32_t negotiate_ = 0;
};

TEST_F(CloudAuthorityTest, AValidAssertionLogsItsCloudAccountOnOnce) {
  std::vector<uint8_t> blob;
  ASSERT_EQ(ToBlob(Assertion(Claims(Nonce()), issuer_), &blob), 0u);
  TokenHandle token;
  ASSERT_EQ(Logon(blob, &token), 0u);
  EXPECT_EQ(token->user_sid, cloud_sid_);
  EXPECT_EQ(cloud_sid_.rfind("S-1-12-1-", 0), 0u);
  EXPECT_EQ(Logon(blob, &token), 1326u) << "a blob logs on once";
}

TEST_F(CloudAuthorityTest, ABlobLapsesAfterAMinute) {
  std::vector<uint8_t> blob;
  ASSERT_EQ(ToBlob(Assertion(Claims(Nonce()), issuer_), &blob), 0u);
  AdvanceClock(61);
  TokenHandle token;
  EXPECT_EQ(Logon(blob, &token), 1326u);
}

TEST_F(CloudAuthorityTest, RefusedAssertions) {
  const TestCertificate stranger = MakeTestCertificate(
      {.common_name = "Stranger", .not_before = kJan2024, .not_after = kJan2034, .rsa = true});
  struct Case {
    const char* what;
    std::function<std::string(CloudAuthorityTest&)> assertion;
  };
  const Case cases[] = {
      {"signed by a key outside the issuer store",
       [&](CloudAuthorityTest& t) { return t.Assertion(t.Claims(t.Nonce()), stranger); }},
      {"a payload changed after signing",
       [](CloudAuthorityTest& t) {
         std::string signed_text = t.Assertion(t.Claims(t.Nonce()), t.issuer_);
         size_t first = signed_text.find('.');
         size_t second = signed_text.find('.', first + 1);
         Json other = t.Claims(t.Nonce());
         other["upn"] = "someone@cloud.example";
         return signed_text.substr(0, first + 1) + Base64UrlEncode(other.dump()) +
                signed_text.substr(second);
       }},
      {"unsigned",
       [](CloudAuthorityTest& t) {
         return Base64UrlEncode(R"({"alg":"none"})") + "." +
                Base64UrlEncode(t.Claims(t.Nonce()).dump()) + ".";
       }},
      {"for another audience",
       [](CloudAuthorityTest& t) {
         Json claims = t.Claims(t.Nonce());
         claims["aud"] = "ms-device-service://rdp.cloud.invalid/agent/id/other-device";
         return t.Assertion(claims, t.issuer_);
       }},
      {"a nonce never issued",
       [](CloudAuthorityTest& t) {
         t.Nonce();
         return t.Assertion(t.Claims(Base64UrlEncode("made up")), t.issuer_);
       }},
      {"an expired nonce",
       [](CloudAuthorityTest& t) {
         std::string nonce = t.Nonce();
         AdvanceClock(601);
         Json claims = t.Claims(nonce);
         claims["exp"] = Now() + 300;
         return t.Assertion(claims, t.issuer_);
       }},
      {"an expired assertion",
       [](CloudAuthorityTest& t) {
         Json claims = t.Claims(t.Nonce());
         claims["exp"] = Now();
         return t.Assertion(claims, t.issuer_);
       }},
      {"an account that is not a cloud account",
       [](CloudAuthorityTest& t) {
         std::string sid;
         AccountsService().AddAccount({.domain = "",
                                       .name = "bob",
                                       .password = "pw",
                                       .full_name = "",
                                       .upn = "bob@corp.example"},
                                      &sid);
         Json claims = t.Claims(t.Nonce());
         claims["upn"] = "bob@corp.example";
         return t.Assertion(claims, t.issuer_);
       }},
      {"an unknown account",
       [](CloudAuthorityTest& t) {
         Json claims = t.Claims(t.Nonce());
         claims["upn"] = "nobody@cloud.example";
         return t.Assertion(claims, t.issuer_);
       }},
      {"no expiry", [](CloudAuthorityTest& t) {
         Json claims = t.Claims(t.Nonce());
         claims.erase("exp");
         return t.Assertion(claims, t.issuer_);
       }}};
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(ToBlob(c.assertion(*this)), 1326u) << c.what;
  }
}

TEST_F(CloudAuthorityTest, ANonceIsAcceptedOnce) {
  const std::string nonce = Nonce();
  ASSERT_EQ(ToBlob(Assertion(Claims(nonce), issuer_)), 0u);
  EXPECT_EQ(ToBlob(Assertion(Claims(nonce), issuer_)), 1326u);
}

TEST_F(CloudAuthorityTest, AMachineNotJoinedGetsNoNonce) {
  Registry().DeleteValue(kMachineFactsKey, "CloudDeviceId");
  Json reply;
  EXPECT_NE(Call({{"call", 9}, {"correlationId", "c"}}, &reply), 0u);
}

TEST_F(CloudAuthorityTest, MalformedRequestBuffersAreRefusedByTheCall) {
  std::vector<uint8_t> good = Request({{"call", 9}});
  std::vector<uint8_t> long_length = good;
  long_length[20] = 0xFF;  // announces more payload than the buffer holds
  std::vector<uint8_t> other_guid = good;
  other_guid[4] ^= 1;
  std::vector<uint8_t> other_type = good;
  other_type[0] = 3;
  for (const auto& request : {long_length, other_guid, other_type,
                              std::vector<uint8_t>(good.begin(), good.begin() + 20)}) {
    std::vector<uint8_t> reply;
    uint32_t status = 0;
    std::string refusal;
    EXPECT_EQ(authority_->CallAuthenticationPackage(cloud_ap_, request, &reply, &status, &refusal),
              87u);
  }
}

TEST_F(CloudAuthorityTest, TheAbsentAuthorityCannotBeReached) {
  EXPECT_EQ(NewAbsentCloudAuthority()->Connect(), 50u);
}

}  // namespace
}  // namespace platform
