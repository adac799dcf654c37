/*
 * Sets up a fresh in-memory machine for each cloud sign-in test and gives helpers that build the
 * messages such a test feeds in. Keys() makes three certificates once, in a function-local static,
 * and SetUp copies their DER and keys into stores that it replaces on every run, so tests share
 * keys but never share store contents. SetUp also pins the clock at kNow, the instant that every
 * certificate window and assertion expiry is measured from, and TearDown resets it. Assertion
 * signs claims with the token issuer's key, and Reply wraps the result in the unsigned envelope a
 * client sends back.
 */
#pragma once

// A machine joined to the cloud directory, for the cloud sign-in tests: a device id, a device
// certificate (RSA) in "My" issued by "MS-Organization-P2P-Access" of "AAD Token Issuer", an
// issuer of assertions in "Cloud Token Issuer", one cloud account, and cloud sign-in switched on.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/accounts.h"
#include "platform/base64url.h"
#include "platform/cert_store.h"
#include "platform/clock.h"
#include "platform/cloud_authority.h"
#include "platform/machine_facts.h"
#include "platform/registry.h"
#include "test_certificates.h"
#include "test_jws.h"
#include "xmlapi/cloud/cloud_feature.h"
#include "xmlapi/framework/module.h"

namespace xmlapi::testing {

// Fixed clock value in seconds. Every certificate below is valid from one day before it to a year
// after it, so all of them are valid at this instant.
inline constexpr int64_t kNow = 1'719'792'000;  // 2024-07-01
inline constexpr const char* kDeviceId = "6F1C1A52-1D7E-4D83-9BDE-0B7B0E0F3A11";
inline constexpr const char* kCloudUpn = "ada@cloud.example";

// Made once per test program: RSA keys are slow to make.
struct CloudKeys {
  platform::testing::TestCertificate p2p_issuer;
  platform::testing::TestCertificate device;
  platform::testing::TestCertificate token_issuer;
};

inline const CloudKeys& Keys() {
  using platform::testing::MakeTestCertificate;
  // The lambda runs only on the first call, under the thread-safe initialization of a
  // function-local static; later calls and later tests get the same certificates back.
  static const CloudKeys keys = [] {
    CloudKeys made;
    made.p2p_issuer = MakeTestCertificate({.common_name = "MS-Organization-P2P-Access",
                                           .not_before = kNow - 86400,
                                           .not_after = kNow + 86400 * 365,
                                           .ca = true});
    // Passing &made.p2p_issuer makes the P2P certificate the issuer, so p2p_issuer must be built
    // first; the device certificate's common name is the device id itself.
    made.device = MakeTestCertificate({.common_name = kDeviceId,
                                       .not_before = kNow - 86400,
                                       .not_after = kNow + 86400 * 365,
                                       .rsa = true},
                                      &made.p2p_issuer);
    // Self-issued, with no issuer argument; its private key signs the assertions that Assertion
    // makes.
    made.token_issuer = MakeTestCertificate({.common_name = "Cloud Token Issuer",
                                             .not_before = kNow - 86400,
                                             .not_after = kNow + 86400 * 365,
                                             .rsa = true});
    return made;
  }();
  return keys;
}

class CloudMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each service is replaced by a new one, so nothing a previous test wrote survives; the
    // certificate adds below must come after the new store is installed.
    platform::SetRegistry(platform::NewMemoryRegistry());
    platform::SetCertificateStore(platform::NewMemoryCertificateStore());
    platform::SetAccounts(platform::NewMemoryAccounts());
    platform::SetCloudAuthority(platform::NewCloudAuthority());
    platform::SetClockForTest(kNow);
    SetFact("CloudDeviceId", kDeviceId);
    SetText(std::string(kXmlApiKey), "RdsAadAuthEnabled", "true");
    const CloudKeys& keys = Keys();
    platform::CertificateStore& store = platform::CertificateStoreService();
    // A zero return means the add succeeded; ASSERT stops SetUp on any other value. Only the
    // device certificate is stored with its private key PEM.
    ASSERT_EQ(store.Add("AAD Token Issuer", keys.p2p_issuer.der, "", "", nullptr), 0u);
    ASSERT_EQ(store.Add("My", keys.device.der, keys.device.key_pem, "", nullptr), 0u);
    ASSERT_EQ(store.Add(platform::kCloudTokenIssuerStore, keys.token_issuer.der, "", "", nullptr),
              0u);
    platform::NewAccount account;
    account.name = "ada";
    account.upn = kCloudUpn;
    account.cloud = true;
    // AddAccount writes the new account's SID into cloud_sid_.
    ASSERT_EQ(platform::AccountsService().AddAccount(account, &cloud_sid_), 0u);
    IsEntraAuthEnabled(0, true);
    SetDeviceNonceProbeForTest(nullptr);
  }
  void TearDown() override {
    // Restores the real clock, so code that runs after this fixture does not still see kNow.
    IsEntraAuthEnabled(0, true);
    platform::ResetClockForTest();
  }

  // Writes a string value (RegValue::Sz) under `key` into the registry that SetUp installed. It is
  // static so capture-less lambdas, such as the test cases' change functions, can call it.
  static void SetText(const std::string& key, const char* name, const std::string& text) {
    platform::Registry().SetValue(key, name, platform::RegValue::Sz(name, text));
  }
  static void SetFact(const char* name, const std::string& text) {
    SetText(platform::kMachineFactsKey, name, text);
  }

  // An RDP assertion as the identity provider issues it for `nonce`.
  static std::string Assertion(const std::string& nonce, const std::string& upn = kCloudUpn) {
    // aud comes from CloudResourceUri(true). exp is 300 seconds after Now(), which is kNow + 300
    // while the clock is pinned, so the assertion is still current during the test.
    nlohmann::json claims = {{"upn", upn},
                             {"aud", platform::CloudResourceUri(true)},
                             {"nonce", nonce},
                             {"exp", platform::Now() + 300}};
    // The certificate matching this key was put into kCloudTokenIssuerStore by SetUp.
    return platform::testing::SignCompactRs256(R"({"alg":"RS256","typ":"JWT"})", claims.dump(),
                                               Keys().token_issuer.key_pem);
  }

  // The client's reply carrying `assertion`, unsigned as clients send it.
  static std::string Reply(const std::string& assertion, int status = 0) {
    // status 0 means success. The requestId matches the one that BuildEntraAuthRequest writes for
    // kXmlApiRequestId in the request test.
    nlohmann::json payload = {{"cmd", "authenticate"}, {"ver", "2"},
                              {"req", false},          {"requestId", "80609041730904"},
                              {"status", status},      {"rdpAssertion", assertion}};
    // The signature part is left empty because alg is none, and no terminating NUL is appended,
    // which is the form ParseEntraAuthReply takes.
    return platform::Base64UrlEncode(R"({"alg":"none"})") + "." +
           platform::Base64UrlEncode(payload.dump()) + ".";
  }

  std::string cloud_sid_;
};

}  // namespace xmlapi::testing
