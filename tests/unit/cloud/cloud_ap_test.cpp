// The security-authority path to the cloud package: the request buffers it lays out, the
// answers it reads, and the assertion logon through the package stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/cloud/cloud_machine.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/cloud/cloud_ap_lsass.h"
#include "xmlapi/cloud/entra_auth.h"
#include "xmlapi/cloud/entra_session_start.h"

namespace xmlapi {
namespace {

using Json = nlohmann::json;

// Records each call's request buffer and answers with a scripted reply.
class RecordingAuthority : public platform::CloudAuthority {
 public:
  // Always succeeds, so Initialize gets past connecting.
  uint32_t Connect() override { return 0; }
  // Gives 7 for "CloudAP" and 8 for any other name, which lets tests tell which package a call
  // went to.
  uint32_t LookupAuthenticationPackage(std::string_view name, uint32_t* package) override {
    *package = name == "CloudAP" ? 7 : 8;
    return 0;
  }
  // Keeps the package and raw request for later inspection, replies with the bytes of answer, and
  // reports status as the package's own status. The call itself always returns 0, so only
  // package_status can signal a failure.
  uint32_t CallAuthenticationPackage(uint32_t package, const std::vector<uint8_t>& request,
                                     std::vector<uint8_t>* reply, uint32_t* package_status,
                                     std::string* refusal) override {
    packages.push_back(package);
    requests.push_back(request);
    reply->assign(answer.begin(), answer.end());
    *package_status = status;
    *refusal = status != 0 ? "refused for the test" : "";
    return 0;
  }
  uint32_t LogonUser(std::string_view origin, uint32_t logon_type, uint32_t package,
                     const std::vector<uint8_t>& data, platform::TokenHandle* token,
                     uint32_t* sub_status, std::string*) override {
    // Records the logon and hands back a fresh token; this logon always succeeds.
    logons.push_back({std::string(origin), logon_type, package, data});
    *token = std::make_shared<platform::Token>(platform::Token{"S-1-12-1-1", {}});
    *sub_status = 0;
    return 0;
  }

  struct Logon {
    std::string origin;
    uint32_t type;
    uint32_t package;
    std::vector<uint8_t> data;
  };
  // answer is the reply text for every package call. status is returned alongside it, and a
  // nonzero status also sets a refusal text.
  std::string answer;
  uint32_t status = 0;
  std::vector<uint32_t> packages;
  std::vector<std::vector<uint8_t>> requests;
  std::vector<Logon> logons;
};

class CloudApLsassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    authority_ = std::make_shared<RecordingAuthority>();
    // Installs the recorder as the process-wide authority. TearDown installs a newly made real
    // authority, so later tests do not see the recorder.
    platform::SetCloudAuthority(authority_);
  }
  void TearDown() override { platform::SetCloudAuthority(platform::NewCloudAuthority()); }

  // The JSON payload of the recorded request `index`, checked against its header.
  Json Payload(size_t index) {
    // at() throws on a missing request instead of reading past the end. The header is checked as:
    // bytes 0-3 a type of 2, 4-19 the plug-in GUID, 20-23 the payload length, and the payload from
    // 24. The buffer must be the length plus 27, which leaves three trailing bytes.
    const std::vector<uint8_t>& buffer = authority_->requests.at(index);
    uint32_t type = 0;
    uint32_t length = 0;
    std::memcpy(&type, buffer.data(), 4);
    std::memcpy(&length, buffer.data() + 20, 4);
    EXPECT_EQ(type, 2u);
    EXPECT_EQ(std::memcmp(buffer.data() + 4, platform::kCloudApPluginGuid, 16), 0);
    EXPECT_EQ(buffer.size(), length + 27u) << "the length handed over is the buffer's";
    // Every byte after the payload must be zero.
    for (size_t i = 24 + length; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << i;
    return Json::parse(buffer.begin() + 24, buffer.begin() + 24 + length);
  }

  std::shared_ptr<RecordingAuthority> authority_;
};

TEST(CloudApRequestTest, TheBufferHoldsThePayloadAndTheLengthHandedOver) {
  std::vector<uint8_t> buffer;
  ASSERT_EQ(BuildCloudApRequest(R"({"call":9})", &buffer), kEntraOk);
  // For the 10-byte payload: 10 + 27 = 37 bytes. Offset 20 holds 10, the payload fills offsets
  // 24..33, and zeros fill 34..36.
  ASSERT_EQ(buffer.size(), 10u + 27u);
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(buffer[20], 10);
  EXPECT_EQ(std::string(buffer.begin() + 24, buffer.begin() + 34), R"({"call":9})");
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 34, buffer.end()), std::vector<uint8_t>(3, 0));
}

TEST_F(CloudApLsassTest, DeviceNonceCallCarriesTheCorrelationId) {
  authority_->answer = R"({"ts_nonce":"n0nce"})";
  CloudApHelperLsass helper;
  // An empty correlation id shows up in the request as the all-zero GUID.
  ASSERT_EQ(helper.Initialize(""), kEntraOk);
  CORE::corestring nonce;
  ASSERT_EQ(helper.GetDeviceNonce(&nonce), kEntraOk);
  EXPECT_EQ(nonce, "n0nce");
  // Exactly one call was made, and it went to package 7, the id the recorder gives "CloudAP".
  EXPECT_EQ(authority_->packages, std::vector<uint32_t>{7});
  EXPECT_EQ(Payload(0), Json::parse(R"({"call":9,"correlationId":
                                     "00000000-0000-0000-0000-000000000000"})"));

  // An empty nonce in the answer is a failure, even though the package accepted the call.
  authority_->answer = R"({"ts_nonce":""})";
  EXPECT_NE(helper.GetDeviceNonce(&nonce), kEntraOk);
  authority_->answer = R"({"ts_nonce":"x"})";
  // A nonzero package status is turned into the result through EntraResultFromError.
  authority_->status = 1326;
  EXPECT_EQ(helper.GetDeviceNonce(&nonce), EntraResultFromError(1326));
}

TEST_F(CloudApLsassTest, AssertionBecomesABlobThatLogsOn) {
  // "AQID" less its padding: the package may leave the "=" off.
  authority_->answer = R"({"authbuffer":"AQIDBA"})";
  CloudApHelperLsass helper;
  ASSERT_EQ(helper.Initialize("corr"), kEntraOk);
  std::vector<uint8_t> blob;
  ASSERT_EQ(helper.GetCredentialBlob("h.p.s", "uri", &blob), kEntraOk);
  // Only the decoded authbuffer is returned, here the four bytes 1, 2, 3, 4.
  EXPECT_EQ(blob, (std::vector<uint8_t>{1, 2, 3, 4}));
  const Json payload = Payload(0);
  EXPECT_EQ(payload["call"], 10);
  EXPECT_EQ(payload["correlationId"], "corr");
  // The inner payload is JSON text held as a string, so it is parsed a second time to reach
  // rdp_assertion.
  ASSERT_TRUE(payload["payload"].is_string());
  EXPECT_EQ(Json::parse(payload["payload"].get<std::string>()), Json({{"rdp_assertion", "h.p.s"}}));

  platform::TokenHandle token;
  ASSERT_EQ(helper.LogonWithCredentialBlob(blob, &token), kEntraOk);
  ASSERT_EQ(authority_->logons.size(), 1u);
  EXPECT_EQ(authority_->logons[0].origin, "Terminal Services API");
  EXPECT_EQ(authority_->logons[0].type, 3u);
  // The logon goes to package 8, the id for a name other than "CloudAP", with logon type 3. The
  // blob is passed through unchanged.
  EXPECT_EQ(authority_->logons[0].package, 8u);
  EXPECT_EQ(authority_->logons[0].data, blob);

  // An empty assertion, and below it an empty blob, are both rejected with kEntraInvalidArg.
  EXPECT_EQ(helper.GetCredentialBlob("", "uri", &blob), kEntraInvalidArg);
  EXPECT_EQ(helper.LogonWithCredentialBlob({}, &token), kEntraInvalidArg);
  // An answer without authbuffer, or with no text at all, is a failure.
  authority_->answer = R"({"other":"member"})";
  EXPECT_NE(helper.GetCredentialBlob("h.p.s", "uri", &blob), kEntraOk);
  authority_->answer = "";
  EXPECT_NE(helper.GetCredentialBlob("h.p.s", "uri", &blob), kEntraOk);
}

TEST_F(CloudApLsassTest, NoSecurityAuthorityNoHelper) {
  platform::SetCloudAuthority(platform::NewAbsentCloudAuthority());
  testing::LogCapture log;
  CloudApHelperLsass helper;
  // The absent authority's error 50 becomes the result and is also logged. In the log, hr=80070032
  // carries 50 (0x32) in its low bits.
  EXPECT_EQ(helper.Initialize("corr"), EntraResultFromError(50));
  EXPECT_NE(log.Text().find("[EntraAuth] FailLog: ["), std::string::npos);
  EXPECT_NE(log.Text().find("LsaConnectUntrusted failed, hr=80070032"), std::string::npos);
}

class AssertionLogonTest : public testing::CloudMachineTest {
 protected:
  // The nonce of the request "get-configuration" would offer.
  std::string OfferedNonce(const CORE::corestring& correlation_id) {
    // Takes the text between the first and second dots, base64url-decodes it and reads
    // deviceNonce. For "h.p.s", first is 1 and the length is 3 − 1 − 1 = 1, which gives "p".
    CORE::corestring message;
    EXPECT_EQ(BuildEntraAuthRequest(kXmlApiRequestId, "", correlation_id, &message), kEntraOk);
    std::string payload;
    const size_t first = message.find('.');
    platform::Base64UrlDecode(
        std::string_view(message).substr(first + 1, message.find('.', first + 1) - first - 1),
        &payload);
    return Json::parse(payload).value("deviceNonce", "");
  }
};

TEST_F(AssertionLogonTest, TheAssertionLogsTheCloudAccountOnOnce) {
  const std::string assertion = Assertion(OfferedNonce("corr"));
  testing::LogCapture log;
  platform::TokenHandle token;
  // The first use of the assertion logs on and returns the cloud account's token.
  ASSERT_EQ(LogonUserByRDPAssertion("corr", assertion, BuildResourceUri(true), &token), kEntraOk);
  EXPECT_EQ(token->user_sid, cloud_sid_);
  EXPECT_EQ(LogonUserByRDPAssertion("corr", assertion, BuildResourceUri(true), &token),
            EntraResultFromError(1326))
      << "a replayed assertion";
  // A replay also clears the token. The log names the nonce as unknown, used or expired, and must
  // never contain the assertion itself.
  EXPECT_EQ(token, nullptr);
  EXPECT_NE(log.Text().find("nonce is unknown, used or expired"), std::string::npos);
  EXPECT_EQ(log.Text().find(assertion), std::string::npos);
  // An empty assertion is rejected as an invalid argument.
  EXPECT_EQ(LogonUserByRDPAssertion("corr", "", BuildResourceUri(true), &token), kEntraInvalidArg);
}

TEST_F(AssertionLogonTest, TheResourceUriNamesTheDevice) {
  // Without the device part the URI is a fixed agent address. With it, the URI is the host path
  // fact plus "/id/" and the device id.
  EXPECT_EQ(BuildResourceUri(false), "ms-device-service://rdp.cloud.invalid/agent");
  SetFact("CloudResourceHostPath", "rdp.example.test/desk");
  EXPECT_EQ(BuildResourceUri(true),
            std::string("ms-device-service://rdp.example.test/desk/id/") + testing::kDeviceId);
}

TEST_F(AssertionLogonTest, TheSessionStartCarriesTheAssertion) {
  const std::string assertion = Assertion(OfferedNonce("corr"));
  CORE::PropertyBag bag;
  // Reply wraps the assertion as the client's answer. On success an ENTRAAUTH sub-bag carries the
  // assertion, the device resource URI, ENABLED and the correlation id.
  ASSERT_TRUE(AddEntraAuthToSessionStart(bag, "corr", Reply(assertion)));
  const CORE::PropertyBag* entra = bag.getBagPtr("ENTRAAUTH");
  ASSERT_NE(entra, nullptr);
  EXPECT_EQ(entra->get("RDPASSERTION"), assertion);
  EXPECT_EQ(entra->get("RESOURCEURI"), BuildResourceUri(true));
  EXPECT_TRUE(entra->getBool("ENABLED", false));
  EXPECT_EQ(entra->get("CORRELATIONID"), "corr");

  struct Case {
    const char* what;
    std::string reply;
  };
  // A missing reply, a reply carrying a failure code, or text that is not a message each make the
  // call return false and add no ENTRAAUTH bag.
  for (const Case& c : {Case{"no reply", ""}, Case{"the client's failure", Reply("", 5)},
                        Case{"not a message", "garbage"}}) {
    CORE::PropertyBag empty;
    EXPECT_FALSE(AddEntraAuthToSessionStart(empty, "corr", c.reply)) << c.what;
    EXPECT_EQ(empty.getBagPtr("ENTRAAUTH"), nullptr) << c.what;
  }
}

}  // namespace
}  // namespace xmlapi
