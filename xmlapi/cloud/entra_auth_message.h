#pragma once

// The cloud sign-in messages: a request the agent signs and a reply the client sends, both JSON
// Web Signatures in compact form (base64url header "." base64url payload "." base64url
// signature) whose payload names the command, the version and whether it is a request.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tellbus/corestring.h"
#include "xmlapi/cloud/entra_result.h"

namespace xmlapi {

// Signs `signed_text` (RS256); the raw signature bytes in *signature.
using ComputeSignature =
    std::function<EntraResult(std::string_view signed_text, std::string* signature)>;

struct EntraAuthRequestFields {
  uint64_t request_id = 0;
  CORE::corestring device_id;
  CORE::corestring device_nonce;
  CORE::corestring correlation_id;
  CORE::corestring broker_sid;
  std::vector<uint8_t> p2p_certificate;  // DER; left out of the message when empty
};

// The signed request message, without a terminating NUL.
EntraResult BuildEntraAuthRequestMessage(const EntraAuthRequestFields& fields,
                                         const ComputeSignature& compute_signature,
                                         std::string* message);

struct EntraAuthMessage {
  bool is_request = false;
  std::string alg;          // "none" when the header names none
  std::string signed_text;  // the header and payload parts with their dot
  std::string signature;    // raw bytes; may be empty
  nlohmann::json payload;   // an object
};

// Reads a message given with its terminating NUL. Fails (with a log line) on anything malformed,
// a version other than "2", a request without a real signature, and, with kEntraNotImplemented,
// a command other than "authenticate". The signature is not verified.
EntraResult ParseEntraAuthMessage(std::string_view text, EntraAuthMessage* message);

}  // namespace xmlapi
