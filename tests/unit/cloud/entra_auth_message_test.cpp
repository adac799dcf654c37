// The signed request this machine offers and the reading of the messages clients send back.
#include "xmlapi/cloud/entra_auth_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/cloud/cloud_machine.h"
#include "tests/unit/common/log_capture.h"
#include "xmlapi/cloud/entra_auth.h"

namespace xmlapi {
namespace {

using Json = nlohmann::json;
using platform::Base64UrlDecode;
using platform::Base64UrlEncode;

// Uses the machine fixture, so the device id, device certificate and the enabling registry value
// are in place before each test.
class EntraAuthRequestTest : public testing::CloudMachineTest {};

TEST_F(EntraAuthRequestTest, TheRequestIsSignedWithTheDeviceKey) {
  CORE::corestring message;
  ASSERT_EQ(BuildEntraAuthRequest(kXmlApiRequestId, "", "C0RRE1AT-10N", &message), kEntraOk);
  EXPECT_EQ(message.find('='), std::string::npos) << "base64url carries no padding";
  // The message has three base64url parts joined by dots; the test splits it at the first two
  // dots.
  const size_t first = message.find('.');
  const size_t second = message.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  std::string header, payload, signature;
  ASSERT_TRUE(Base64UrlDecode(std::string_view(message).substr(0, first), &header));
  ASSERT_TRUE(
      Base64UrlDecode(std::string_view(message).substr(first + 1, second - first - 1), &payload));
  ASSERT_TRUE(Base64UrlDecode(std::string_view(message).substr(second + 1), &signature));
  // The signature covers the header and payload text exactly as sent, up to the second dot. It
  // must verify against the device certificate's DER, which proves the device key from "My" signed
  // it.
  EXPECT_TRUE(platform::testing::VerifyRs256(
      std::string_view(message).substr(0, second), signature,
      std::string(testing::Keys().device.der.begin(), testing::Keys().device.der.end())));

  EXPECT_EQ(header, R"({"alg":"RS256","typ":"JWT"})");
  // ordered_json keeps members in the order they were written, so the test checks field order and
  // not just presence.
  const nlohmann::ordered_json members = nlohmann::ordered_json::parse(payload);
  std::vector<std::string> names;
  for (const auto& [name, value] : members.items()) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"cmd", "ver", "req", "requestId", "deviceId", "deviceNonce",
                                      "correlationId", "brokerSID", "p2pCertificate"}));
  EXPECT_EQ(members["cmd"], "authenticate");
  EXPECT_EQ(members["ver"], "2");
  EXPECT_EQ(members["req"], true);
  EXPECT_EQ(members["requestId"], "80609041730904");
  EXPECT_EQ(members["deviceId"], testing::kDeviceId);
  // The nonce is generated, so only its presence is checked.
  EXPECT_FALSE(members["deviceNonce"].get<std::string>().empty());
  EXPECT_EQ(members["correlationId"], "C0RRE1AT-10N");
  EXPECT_EQ(members["brokerSID"], "");
  // p2pCertificate carries the device certificate in standard base64, not base64url.
  EXPECT_EQ(members["p2pCertificate"], CORE::corestring::base64Encode(testing::Keys().device.der));

  EntraAuthMessage parsed;
  // ParseEntraAuthMessage takes the text with a trailing NUL, so one is appended here.
  EXPECT_EQ(ParseEntraAuthMessage(message + std::string(1, '\0'), &parsed), kEntraOk);
  EXPECT_TRUE(parsed.is_request);
}

TEST_F(EntraAuthRequestTest, NoRequestWithoutAUsableDeviceCertificate) {
  struct Case {
    const char* what;
    void (*change)();
    const char* logged;
  };
  // Each case breaks one thing the request needs; the expected log text shows which check refused
  // it.
  const Case cases[] = {
      {"a device certificate whose issuer is not the P2P issuer",
       [] {
         // The store now holds the token issuer in "AAD Token Issuer" but not the P2P certificate
         // that issued the device certificate.
         platform::SetCertificateStore(platform::NewMemoryCertificateStore());
         platform::CertificateStoreService().Add("AAD Token Issuer",
                                                 testing::Keys().token_issuer.der, "", "", nullptr);
         platform::CertificateStoreService().Add("My", testing::Keys().device.der,
                                                 testing::Keys().device.key_pem, "", nullptr);
       },
       "IsP2PCertAvailable is FALSE"},
      {"a device certificate without its key",
       [] {
         // The P2P issuer is present, but the device certificate goes into "My" with an empty key
         // PEM.
         platform::SetCertificateStore(platform::NewMemoryCertificateStore());
         platform::CertificateStoreService().Add("AAD Token Issuer", testing::Keys().p2p_issuer.der,
                                                 "", "", nullptr);
         platform::CertificateStoreService().Add("My", testing::Keys().device.der, "", "", nullptr);
       },
       "IsP2PCertAvailable is FALSE"},
      {"a machine that is not joined", [] { SetFact("CloudDeviceId", ""); },
       "RPC failed due to failure to fetch DeviceID and/or device nonce"},
  };
  for (const Case& c : cases) {
    // SetUp is called by hand to reset every service between cases; TearDown still runs only once,
    // after the loop.
    SetUp();
    c.change();
    // Made inside the loop, so each case searches only the log of its own attempt.
    testing::LogCapture log;
    CORE::corestring message;
    EXPECT_NE(BuildEntraAuthRequest(kXmlApiRequestId, "", "corr", &message), kEntraOk) << c.what;
    // On failure the output must stay empty, not partly built.
    EXPECT_TRUE(message.empty()) << c.what;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what;
  }
}

// Calls BuildEntraAuthRequestMessage directly with a fake signer, without the machine fixture.
TEST(EntraAuthMessageBuildTest, EmptyInputsAreRefusedBeforeSigning) {
  bool signed_anything = false;
  // Records that it was called and returns a fixed signature.
  ComputeSignature signer = [&](std::string_view, std::string* signature) {
    signed_anything = true;
    *signature = "sig";
    return kEntraOk;
  };
  // The last member is left empty, and the check below shows the payload then leaves out
  // p2pCertificate entirely.
  EntraAuthRequestFields good{1, "device", "nonce", "corr", "", {}};
  std::string message;
  ASSERT_EQ(BuildEntraAuthRequestMessage(good, signer, &message), kEntraOk);
  // Decodes the text between the first and last dot, which is the payload.
  EXPECT_EQ(Json::parse([&] {
              std::string payload;
              Base64UrlDecode(
                  message.substr(message.find('.') + 1, message.rfind('.') - message.find('.') - 1),
                  &payload);
              return payload;
            }())
                .contains("p2pCertificate"),
            false);
  // Reset after the good call, which did sign, so the final check sees only the refused calls.
  signed_anything = false;
  // Unary + turns each capture-less lambda into a plain function pointer, so the initializer list
  // has one element type.
  for (auto change : {+[](EntraAuthRequestFields& f) { f.device_id.clear(); },
                      +[](EntraAuthRequestFields& f) { f.device_nonce.clear(); },
                      +[](EntraAuthRequestFields& f) { f.correlation_id.clear(); }}) {
    EntraAuthRequestFields fields = good;
    change(fields);
    // Each emptied field is refused with kEntraInvalidArg, and the signer is never reached.
    EXPECT_EQ(BuildEntraAuthRequestMessage(fields, signer, &message), kEntraInvalidArg);
  }
  // A null signer is refused the same way, before anything is signed.
  EXPECT_EQ(BuildEntraAuthRequestMessage(good, nullptr, &message), kEntraInvalidArg);
  EXPECT_FALSE(signed_anything);
}

// A message from its header and payload texts and an encoded signature part.
std::string Message(std::string_view header, const Json& payload, std::string_view signature) {
  // Unlike the fixture's Reply, this takes the signature part already encoded and appends a NUL,
  // the form ParseEntraAuthMessage accepts.
  return Base64UrlEncode(header) + "." + Base64UrlEncode(payload.dump()) + "." +
         std::string(signature) + std::string(1, '\0');
}

// A valid reply: req false, ver and requestId as strings, status 0 and a non-empty assertion.
Json ReplyPayload() {
  return {{"cmd", "authenticate"}, {"ver", "2"},  {"req", false},
          {"requestId", "7"},      {"status", 0}, {"rdpAssertion", "a.b.c"}};
}

// Takes the JSON by value, so the caller's copy is left unchanged.
Json Without(Json json, const char* name) {
  json.erase(name);
  return json;
}

// Also takes the JSON by value, so chained With and Without calls never change the payload they
// start from.
Json With(Json json, const char* name, Json value) {
  json[name] = std::move(value);
  return json;
}

TEST(EntraAuthMessageParseTest, MessagesOfEveryShape) {
  const std::string none = R"({"alg":"none"})";
  const std::string rs256 = R"({"alg":"RS256","typ":"JWT"})";
  const std::string sig = Base64UrlEncode("signature");
  // The same payload with req true makes it a request, which must carry a signature.
  const Json request = With(ReplyPayload(), "req", true);
  struct Case {
    const char* what;
    std::string text;
    EntraResult expected;
    const char* logged;
  };
  // Each case gives the expected result and a log fragment to find. The empty fragment of the two
  // accepted messages is always found. "version as a number" shows that ver must be a string: a
  // numeric 2 is reported as missing.
  const Case cases[] = {
      {"a reply", Message(none, ReplyPayload(), ""), kEntraOk, ""},
      {"a signed request", Message(rs256, request, sig), kEntraOk, ""},
      {"no terminating NUL",
       Base64UrlEncode(none) + "." + Base64UrlEncode(ReplyPayload().dump()) + ".", kEntraInvalidArg,
       "Invalid payload - not null terminated or empty"},
      {"empty", std::string(), kEntraInvalidArg, "not null terminated or empty"},
      {"one dot",
       Base64UrlEncode(none) + "." + Base64UrlEncode(ReplyPayload().dump()) + std::string(1, '\0'),
       kEntraInvalidData, "Invalid JWS format - missing dots"},
      {"a request with alg none and a signature", Message(none, request, sig), kEntraInvalidData,
       "Signature required but algorithm is 'none' or signature is empty"},
      {"a request without alg", Message("{}", request, sig), kEntraInvalidData,
       "Signature required"},
      {"a request without a signature", Message(rs256, request, ""), kEntraInvalidData,
       "Signature required"},
      {"no req", Message(none, Without(ReplyPayload(), "req"), ""), kEntraInvalidData,
       "'req' not specified"},
      {"no ver", Message(none, Without(ReplyPayload(), "ver"), ""), kEntraInvalidData,
       "Missing 'ver' field in JSON"},
      {"version 1", Message(none, With(ReplyPayload(), "ver", "1"), ""), kEntraInvalidData,
       "Unsupported version specified '1'"},
      {"version as a number", Message(none, With(ReplyPayload(), "ver", 2), ""), kEntraInvalidData,
       "Missing 'ver' field"},
      {"no cmd", Message(none, Without(ReplyPayload(), "cmd"), ""), kEntraInvalidData,
       "Missing 'cmd' field in JSON"},
      {"another command", Message(none, With(ReplyPayload(), "cmd", "logoff"), ""),
       kEntraNotImplemented, "Unknown command type: logoff"},
      {"a payload that is not JSON",
       Base64UrlEncode(none) + "." + Base64UrlEncode("not json") + "." + std::string(1, '\0'),
       kEntraInvalidData, "Invalid JWS payload"},
      {"a header that is not base64url",
       "%%%." + Base64UrlEncode(ReplyPayload().dump()) + "." + std::string(1, '\0'),
       kEntraInvalidData, "Invalid JWS header"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    EntraAuthMessage message;
    // The message is streamed with the log, so a failed case shows what was actually logged.
    EXPECT_EQ(ParseEntraAuthMessage(c.text, &message), c.expected) << c.what;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what << "\n" << log.Text();
  }
}

// ParseEntraAuthReply takes the text without the NUL and hands back only the assertion.
TEST(EntraAuthReplyTest, RepliesOfEveryShape) {
  const std::string none = R"({"alg":"none"})";
  auto reply = [&](const Json& payload) {
    std::string text = Message(none, payload, "");
    text.pop_back();  // ParseEntraAuthReply takes the text without its NUL
    return CORE::corestring(text);
  };
  struct Case {
    const char* what;
    CORE::corestring text;
    EntraResult expected;
    const char* assertion;
    const char* logged;
  };
  // The request id "7" is logged as 16 hex digits. For the assertion, only its length is logged: 5
  // for "a.b.c". A failing status with an empty assertion is returned as the result itself.
  // 4294967296 is 2^32, whose low 32 bits are zero, yet that reply still counts as failed with
  // kEntraFail.
  const Case cases[] = {
      {"success", reply(ReplyPayload()), kEntraOk, "a.b.c",
       "Client responded with RDP assertion (req=0000000000000007), length=5"},
      {"the client's failure with an empty assertion",
       reply(With(With(ReplyPayload(), "status", 0x80070005), "rdpAssertion", "")), 0x80070005, "",
       "Client failed RDP assertion request (req=0000000000000007), err=80070005"},
      {"success with an empty assertion", reply(With(ReplyPayload(), "rdpAssertion", "")),
       kEntraInvalidData, "", "'rdpAssertion' field cannot be empty when status is success"},
      {"a request instead of a reply",
       CORE::corestring(Base64UrlEncode(R"({"alg":"RS256"})") + "." +
                        Base64UrlEncode(With(ReplyPayload(), "req", true).dump()) + "." +
                        Base64UrlEncode("sig")),
       kEntraInvalidData, "", "Expected response message but found request"},
      {"empty", "", kEntraInvalidArg, "", "FailLog"},
      {"malformed", "no dots at all", kEntraInvalidData, "", "Failed to parse auth message"},
      {"another command", reply(With(ReplyPayload(), "cmd", "other")), kEntraNotImplemented, "",
       "Unknown command"},
      {"no requestId", reply(Without(ReplyPayload(), "requestId")), kEntraInvalidData, "",
       "Missing 'requestId' field in JSON"},
      {"a numeric requestId", reply(With(ReplyPayload(), "requestId", 7)), kEntraInvalidData, "",
       "'requestId' must be a string"},
      {"a requestId that is no number", reply(With(ReplyPayload(), "requestId", "7x")),
       kEntraInvalidData, "", "Failed to parse 'requestId' string"},
      {"no status", reply(Without(ReplyPayload(), "status")), kEntraInvalidData, "",
       "Missing 'status' field in JSON"},
      {"no assertion", reply(Without(ReplyPayload(), "rdpAssertion")), kEntraInvalidData, "",
       "Missing 'rdpAssertion' field in JSON"},
      {"a status that only looks like success",
       reply(With(With(ReplyPayload(), "status", 4294967296LL), "rdpAssertion", "")), kEntraFail,
       "", "Client failed RDP assertion request"},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    // Pre-filled so the test shows the output is overwritten: every case expects either "a.b.c" or
    // an empty string.
    CORE::corestring assertion = "left over";
    EXPECT_EQ(ParseEntraAuthReply(c.text, &assertion), c.expected) << c.what;
    EXPECT_EQ(assertion, c.assertion) << c.what;
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.what << "\n" << log.Text();
    // No case may write the assertion text into the log.
    EXPECT_EQ(log.Text().find("a.b.c"), std::string::npos) << c.what << ": assertion logged";
  }
}

}  // namespace
}  // namespace xmlapi
