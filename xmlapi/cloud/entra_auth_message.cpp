/*
 * Builds and reads the compact JSON Web Signature messages of cloud sign-in. Building checks the
 * fields, base64url-encodes a fixed RS256 header and the ordered payload, signs the joined text
 * through the caller's callback and appends the encoded signature. Reading strips the required
 * trailing NUL and splits the text at the first two dots. It then decodes the header and payload,
 * checks the common members and the request signature rule, keeps the signed text and checks the
 * command last.
 */
#include "xmlapi/cloud/entra_auth_message.h"

#include <openssl/crypto.h>

#include "platform/base64url.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kCommand = "authenticate";
constexpr const char* kVersion = "2";

// The decoded text of a reply holds the client's assertion.
void Wipe(std::string& text) {
  OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Logs the fixed text under the EntraAuth prefix and returns hr, so a check can fail in one
// statement.
EntraResult LogFailure(EntraResult hr, const char* text) {
  __SysMessage(kLogError, kModule, "[EntraAuth] EntraAuth::%s", text);
  return hr;
}

// Checks run in this order, and the first missing item decides the logged line. broker_sid may be
// empty and request_id may be zero.
EntraResult CheckFields(const EntraAuthRequestFields& fields,
                        const ComputeSignature& compute_signature) {
  if (!compute_signature) {
    return LogFailure(kEntraInvalidArg,
                      "BuildEntraAuthRequestMessage: computeSignature callback cannot be null");
  }
  if (fields.device_id.empty()) {
    return LogFailure(kEntraInvalidArg, "BuildEntraAuthRequestMessage: deviceId cannot be empty");
  }
  if (fields.device_nonce.empty()) {
    return LogFailure(kEntraInvalidArg,
                      "BuildEntraAuthRequestMessage: deviceNonce cannot be empty");
  }
  if (fields.correlation_id.empty()) {
    return LogFailure(kEntraInvalidArg,
                      "BuildEntraAuthRequestMessage: correlationId cannot be empty");
  }
  return kEntraOk;
}

// Members in the order the clients expect them.
Json RequestPayload(const EntraAuthRequestFields& fields) {
  Json payload;
  payload["cmd"] = kCommand;
  payload["ver"] = kVersion;
  payload["req"] = true;
  // The id goes out as a decimal string, so 42 becomes "42", which is the form ReadRequestId
  // expects in replies.
  payload["requestId"] = std::to_string(fields.request_id);
  payload["deviceId"] = fields.device_id;
  payload["deviceNonce"] = fields.device_nonce;
  payload["correlationId"] = fields.correlation_id;
  payload["brokerSID"] = fields.broker_sid;
  if (!fields.p2p_certificate.empty()) {
    // Encoded with corestring's base64Encode, not with the base64url used for the message parts.
    payload["p2pCertificate"] = CORE::corestring::base64Encode(fields.p2p_certificate);
  }
  return payload;
}

struct JwsParts {
  std::string_view header;
  std::string_view payload;
  std::string_view signature;
};

// Example: "h.p.s" splits at positions 1 and 3 into h, p and s. "h.p." gives an empty signature,
// any further dots stay in the signature part, and fewer than two dots fail.
bool SplitJwsString(std::string_view text, JwsParts* parts) {
  const size_t first = text.find('.');
  const size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) {
    __SysMessage(kLogError, kModule,
                 "[EntraAuth] EntraAuth::SplitJwsString: Invalid JWS format - missing dots");
    return false;
  }
  parts->header = text.substr(0, first);
  parts->payload = text.substr(first + 1, second - first - 1);
  parts->signature = text.substr(second + 1);
  return true;
}

// The decoded part as a JSON object; a discarded value when it is not one.
nlohmann::json DecodeObject(std::string_view part) {
  std::string text;
  if (!platform::Base64UrlDecode(part, &text))
    return nlohmann::json(nlohmann::json::value_t::discarded);
  // Parsing without exceptions yields a discarded value on bad JSON, and the decoded text is wiped
  // before returning.
  nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
  Wipe(text);
  // An array or a scalar is refused as well, because callers look up members by name.
  return json.is_object() ? json : nlohmann::json(nlohmann::json::value_t::discarded);
}

EntraResult ReadHeader(const JwsParts& parts, EntraAuthMessage* message) {
  nlohmann::json header = DecodeObject(parts.header);
  if (header.is_discarded()) {
    return LogFailure(kEntraInvalidData, "ParseEntraAuthMessage: Invalid JWS header");
  }
  auto alg = header.find("alg");
  // A missing or non-string alg reads as "none", which ParseEntraAuthMessage refuses for requests.
  message->alg = alg != header.end() && alg->is_string() ? alg->get<std::string>() : "none";
  // An empty signature part is allowed here and leaves the signature empty.
  if (!parts.signature.empty() &&
      !platform::Base64UrlDecode(parts.signature, &message->signature)) {
    return LogFailure(kEntraInvalidData, "ParseEntraAuthMessage: Invalid JWS signature");
  }
  return kEntraOk;
}

EntraResult ReadCommonMembers(EntraAuthMessage* message) {
  const nlohmann::json& payload = message->payload;
  auto req = payload.find("req");
  if (req == payload.end() || !req->is_boolean()) {
    return LogFailure(kEntraInvalidData, "ParseEntraAuthMessage: 'req' not specified");
  }
  message->is_request = req->get<bool>();
  auto ver = payload.find("ver");
  if (ver == payload.end() || !ver->is_string()) {
    return LogFailure(kEntraInvalidData, "ParseEntraAuthMessage: Missing 'ver' field in JSON");
  }
  // Only the exact version string "2" is accepted.
  if (ver->get_ref<const std::string&>() != kVersion) {
    __SysMessage(kLogError, kModule,
                 "[EntraAuth] EntraAuth::ParseEntraAuthMessage: Unsupported version specified "
                 "'%s'",
                 ver->get_ref<const std::string&>().c_str());
    return kEntraInvalidData;
  }
  auto cmd = payload.find("cmd");
  // Checked here so that ParseEntraAuthMessage can later take cmd as a string reference without a
  // type error.
  if (cmd == payload.end() || !cmd->is_string()) {
    return LogFailure(kEntraInvalidData, "ParseEntraAuthMessage: Missing 'cmd' field in JSON");
  }
  return kEntraOk;
}

}  // namespace

EntraResult BuildEntraAuthRequestMessage(const EntraAuthRequestFields& fields,
                                         const ComputeSignature& compute_signature,
                                         std::string* message) {
  // Cleared first, so a failed build leaves no partial message.
  message->clear();
  if (EntraResult hr = CheckFields(fields, compute_signature); hr != kEntraOk) return hr;
  const Json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  std::string text = platform::Base64UrlEncode(header.dump()) + "." +
                     platform::Base64UrlEncode(RequestPayload(fields).dump());
  std::string signature;
  // The callback signs exactly the two encoded parts with their dot, which is the text a reader
  // keeps as signed_text.
  if (EntraResult hr = compute_signature(text, &signature); hr != kEntraOk) return hr;
  *message = text + "." + platform::Base64UrlEncode(signature);
  return kEntraOk;
}

EntraResult ParseEntraAuthMessage(std::string_view text, EntraAuthMessage* message) {
  // The caller passes the buffer with its NUL. An empty view, or one that does not end in NUL, is
  // refused before splitting.
  if (text.empty() || text.back() != '\0') {
    return LogFailure(kEntraInvalidArg,
                      "ParseEntraAuthMessage: Invalid payload - not null terminated or empty");
  }
  text.remove_suffix(1);
  JwsParts parts;
  if (!SplitJwsString(text, &parts)) {
    return LogFailure(kEntraInvalidData,
                      "ParseEntraAuthMessage: Failed to split JWS message (malformed?)");
  }
  if (EntraResult hr = ReadHeader(parts, message); hr != kEntraOk) return hr;
  message->payload = DecodeObject(parts.payload);
  if (message->payload.is_discarded()) {
    return LogFailure(kEntraInvalidData, "ParseEntraAuthMessage: Invalid JWS payload");
  }
  if (EntraResult hr = ReadCommonMembers(message); hr != kEntraOk) return hr;
  // Replies may be unsigned, but a request must name an algorithm and carry signature bytes.
  if (message->is_request && (message->alg == "none" || message->signature.empty())) {
    return LogFailure(kEntraInvalidData,
                      "ParseEntraAuthMessage: Signature required but algorithm is 'none' or "
                      "signature is empty");
  }
  // Example: header "ab" and payload "cde" give 2+1+3 = 6 characters, "ab.cde".
  message->signed_text =
      std::string(text.substr(0, parts.header.size() + 1 + parts.payload.size()));
  const std::string& cmd = message->payload["cmd"].get_ref<const std::string&>();
  if (cmd != kCommand) {
    __SysMessage(kLogError, kModule,
                 "[EntraAuth] EntraAuth::ParseEntraAuthMessage: Unknown command type: %s",
                 cmd.c_str());
    // A distinct code lets callers tell an unknown command from a malformed message. The message
    // fields are already filled at this point.
    return kEntraNotImplemented;
  }
  return kEntraOk;
}

}  // namespace xmlapi
