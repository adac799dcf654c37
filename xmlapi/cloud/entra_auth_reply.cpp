/*
 * Reads the client's reply to a cloud sign-in request and hands out its RDP assertion.
 * ParseEntraAuthReply copies the reply, with its NUL, into a buffer for ParseEntraAuthMessage.
 * GetEntraAuthReply then checks that the message is a reply and pulls the request id, status and
 * assertion from the payload. Each temporary copy holding the assertion is wiped once used, and
 * only a zero status with a non-empty assertion gives success.
 */
#include <openssl/crypto.h>

#include <charconv>

#include "tellbus/log.h"
#include "xmlapi/cloud/entra_auth.h"
#include "xmlapi/cloud/entra_auth_message.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// What a reply says.
struct EntraAuthReply {
  uint64_t request_id = 0;
  int64_t status = 0;
  CORE::corestring assertion;
};

bool RejectReply(const char* reason) {
  __SysMessage(kLogError, kModule, "[EntraAuth] EntraAuth::GetEntraAuthReply: %s", reason);
  return false;
}

// from_chars must consume the whole decimal string: "42" passes, while "", "42x", "+42" and values
// above 2^64-1 fail.
bool ReadRequestId(const nlohmann::json& payload, uint64_t* request_id) {
  auto it = payload.find("requestId");
  if (it == payload.end()) return RejectReply("Missing 'requestId' field in JSON");
  if (!it->is_string()) return RejectReply("'requestId' must be a string");
  const std::string& text = it->get_ref<const std::string&>();
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *request_id);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return RejectReply("Failed to parse 'requestId' string");
  }
  return true;
}

// The assertion is copied out and the payload's copy wiped.
bool GetEntraAuthReply(nlohmann::json& payload, EntraAuthReply* reply) {
  auto req = payload.find("req");
  // A request arriving here is refused, because only the client's reply is expected.
  if (req == payload.end() || !req->is_boolean()) return RejectReply("Missing 'req' field in JSON");
  if (req->get<bool>()) return RejectReply("Expected response message but found request");
  if (!ReadRequestId(payload, &reply->request_id)) return false;
  auto status = payload.find("status");
  if (status == payload.end() || !status->is_number_integer()) {
    return RejectReply("Missing 'status' field in JSON");
  }
  reply->status = status->get<int64_t>();
  auto assertion = payload.find("rdpAssertion");
  // The assertion must be present as a string even when the status reports a failure.
  if (assertion == payload.end() || !assertion->is_string()) {
    return RejectReply("Missing 'rdpAssertion' field in JSON");
  }
  std::string& text = assertion->get_ref<std::string&>();
  reply->assertion = text;
  OPENSSL_cleanse(text.data(), text.size());
  if (reply->status == 0 && reply->assertion.empty()) {
    return RejectReply("'rdpAssertion' field cannot be empty when status is success");
  }
  return true;
}

// The client's failure as a result code; never 0, which would read as success.
EntraResult ClientFailure(int64_t status) {
  // The status is truncated to 32 bits: -2147467259 gives 0x80004005, while 4294967296 truncates
  // to 0 and so becomes kEntraFail.
  const auto code = static_cast<EntraResult>(status);
  return code != kEntraOk ? code : kEntraFail;
}

}  // namespace

EntraResult ParseEntraAuthReply(const CORE::corestring& reply, CORE::corestring* assertion) {
  // Cleared first, so every failure path leaves the caller with no assertion.
  assertion->clearAndWipe();
  if (reply.empty()) return FailLog("authReply is empty", kEntraInvalidArg);
  std::string text(reply.data(), reply.size() + 1);  // with its terminating NUL
  EntraAuthMessage message;
  EntraResult hr = ParseEntraAuthMessage(text, &message);
  // The copy still holds the encoded assertion, so it is wiped whatever the parse result.
  OPENSSL_cleanse(text.data(), text.size());
  if (hr == kEntraNotImplemented) return FailLog("Unknown command", hr);
  if (hr != kEntraOk) return FailLog("Failed to parse auth message", hr);
  EntraAuthReply fields;
  if (!GetEntraAuthReply(message.payload, &fields)) {
    return FailLog("GetEntraAuthReply failed", kEntraInvalidData);
  }
  if (fields.status != 0) {
    __SysMessage(kLogError, kModule,
                 "[EntraAuth] EntraAuth::ParseEntraAuthReply: Client failed RDP assertion request "
                 "(req=%016llx), err=%08x",
                 static_cast<unsigned long long>(fields.request_id),
                 static_cast<uint32_t>(fields.status));
    // The assertion of a failed reply is discarded and never returned.
    fields.assertion.clearAndWipe();
    return ClientFailure(fields.status);
  }
  __SysMessage(kLogDebug, kModule,
               "[EntraAuth] EntraAuth::ParseEntraAuthReply: Client responded with RDP assertion "
               "(req=%016llx), length=%zu",
               static_cast<unsigned long long>(fields.request_id), fields.assertion.size());
  if (fields.assertion.empty()) return FailLog("Empty RDP assertion returned", kEntraInvalidData);
  *assertion = fields.assertion;
  fields.assertion.clearAndWipe();
  return kEntraOk;
}

}  // namespace xmlapi
