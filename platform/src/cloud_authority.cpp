/*
 * Runs a two-step cloud sign-in over state guarded by one mutex. A device-nonce call issues a
 * random nonce that lives 600 seconds. An assertion-to-blob call checks an RDP assertion carrying
 * that nonce and trades it for a random 32-byte blob that lives 60 seconds. LogonUser redeems the
 * blob once for the account's token, and every lookup first drops expired entries.
 * CloudAuthorityService hands out a process-wide authority, created on first use unless
 * SetCloudAuthority installed another; AbsentCloudAuthority answers each call with not-supported.
 */
#include "platform/cloud_authority.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cstring>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cloud_assertion.h"
#include "platform/base64url.h"
#include "platform/clock.h"
#include "platform/machine_facts.h"

namespace platform {
namespace {

constexpr uint32_t kCloudApPackage = 1;
constexpr uint32_t kNegotiatePackage = 2;
constexpr int64_t kNonceLifetime = 600;
constexpr int64_t kBlobLifetime = 60;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorLogonFailure = 1326;
constexpr uint32_t kErrorNoSuchPackage = 1364;
constexpr uint32_t kCallDeviceNonce = 9;
constexpr uint32_t kCallAssertionToBlob = 10;

using Json = nlohmann::json;

// OPENSSL_cleanse overwrites the bytes so the secret does not stay in the buffer, and the string
// is then left empty.
void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// Returns an empty string when the random generator fails, not a string of zero bytes.
std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(size)) != 1) {
    return {};
  }
  return bytes;
}

std::string StandardBase64(const std::string& bytes) {
  // Allows four characters per started group of three bytes, plus one for the terminator
  // EVP_EncodeBlock writes. For 32 bytes that is 4*11+1 = 45, and resizing to the returned 44
  // drops the terminator.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(length));
  return text;
}

// The JSON payload of a well-formed request buffer; false when the buffer is short, names
// another message or plug-in, or announces more payload than it holds.
bool ReadRequestPayload(const std::vector<uint8_t>& request, Json* payload) {
  if (request.size() < kCloudApHeaderSize) return false;
  uint32_t type = 0;
  uint32_t length = 0;
  // memcpy avoids unaligned reads; the type is at offset 0 and the payload length at offset 20,
  // both in host byte order.
  std::memcpy(&type, request.data(), 4);
  std::memcpy(&length, request.data() + 20, 4);
  // The length is compared with what follows the header, so it may equal the remaining size but
  // not exceed it, and the parse never reads past the buffer.
  if (type != kCloudApMessageType ||
      std::memcmp(request.data() + 4, kCloudApPluginGuid, sizeof kCloudApPluginGuid) != 0 ||
      length > request.size() - kCloudApHeaderSize) {
    return false;
  }
  const char* text = reinterpret_cast<const char*>(request.data() + kCloudApHeaderSize);
  *payload = Json::parse(text, text + length, nullptr, false);
  return payload->is_object();
}

void SetReply(const Json& reply, std::vector<uint8_t>* bytes) {
  std::string text = reply.dump();
  bytes->assign(text.begin(), text.end());
  Wipe(text);
}

// The claims an assertion must carry besides its signature.
struct AssertionClaims {
  std::string upn;
  std::string audience;
  std::string nonce;
  int64_t expires = 0;
};

// "exp" must be a JSON integer, so a float or string expiry fails. "upn", "aud" and "nonce" must
// all be present as strings.
bool ReadClaims(const std::string& payload_text, AssertionClaims* claims) {
  Json payload = Json::parse(payload_text, nullptr, false);
  if (!payload.is_object()) return false;
  auto text = [&payload](const char* name, std::string* out) {
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_string()) return false;
    *out = it->get<std::string>();
    return true;
  };
  auto exp = payload.find("exp");
  if (exp == payload.end() || !exp->is_number_integer()) return false;
  claims->expires = exp->get<int64_t>();
  return text("upn", &claims->upn) && text("aud", &claims->audience) &&
         text("nonce", &claims->nonce);
}

// The SID of the cloud account with principal name `upn`, or "".
std::string CloudAccountSid(const std::string& upn) {
  std::string sid;
  std::string domain;
  SidType type;
  // The name must resolve and the account must be a cloud account that is not disabled; otherwise
  // the result is "".
  if (AccountsService().LookupAccountName(upn, &sid, &domain, &type) != 0) return {};
  AccountInfo info;
  if (AccountsService().GetAccount(sid, &info) != 0 || !info.cloud || info.disabled) return {};
  return sid;
}

class StandInCloudAuthority : public CloudAuthority {
 public:
  uint32_t Connect() override { return 0; }

  uint32_t LookupAuthenticationPackage(std::string_view name, uint32_t* package) override {
    const std::string text(name);
    // Names compare case-insensitively, so "cloudap" resolves too.
    if (strcasecmp(text.c_str(), "CloudAP") == 0) {
      *package = kCloudApPackage;
    } else if (strcasecmp(text.c_str(), "Negotiate") == 0) {
      *package = kNegotiatePackage;
    } else {
      return kErrorNoSuchPackage;
    }
    return 0;
  }

  uint32_t CallAuthenticationPackage(uint32_t package, const std::vector<uint8_t>& request,
                                     std::vector<uint8_t>* reply, uint32_t* package_status,
                                     std::string* refusal) override {
    reply->clear();
    refusal->clear();
    if (package != kCloudApPackage) return kErrorInvalidParameter;
    Json payload;
    // A malformed buffer or the wrong package fails as the call itself. Once the request is read,
    // the call returns 0 and the outcome goes in *package_status.
    if (!ReadRequestPayload(request, &payload)) return kErrorInvalidParameter;
    const Json call = payload.value("call", Json());
    if (call == kCallDeviceNonce) {
      *package_status = IssueNonce(reply, refusal);
    } else if (call == kCallAssertionToBlob && payload.contains("payload") &&
               payload["payload"].is_string()) {
      *package_status = AssertionToBlob(payload["payload"].get_ref<std::string&>(), reply, refusal);
    } else {
      *refusal = "unknown cloud package call";
      *package_status = kErrorInvalidParameter;
    }
    // Runs after either branch, so the payload string, which may hold the assertion, is
    // overwritten however the call went.
    if (payload.contains("payload") && payload["payload"].is_string()) {
      Wipe(payload["payload"].get_ref<std::string&>());
    }
    return 0;
  }

  uint32_t LogonUser(std::string_view /*origin_name*/, uint32_t logon_type, uint32_t package,
                     const std::vector<uint8_t>& authentication_data, TokenHandle* token,
                     uint32_t* sub_status, std::string* refusal) override {
    *sub_status = 0;
    refusal->clear();
    // Only network logons through Negotiate can redeem a blob.
    if (package != kNegotiatePackage || logon_type != kNetworkLogon) return kErrorInvalidParameter;
    // The authentication data is looked up as the raw blob bytes, the same form AssertionToBlob
    // stored as the key.
    std::string sid = TakeBlob(std::string(authentication_data.begin(), authentication_data.end()));
    if (sid.empty()) {
      *refusal = "the credential blob is unknown, used or expired";
      return kErrorLogonFailure;
    }
    return AccountsService().TokenForAccount(sid, token);
  }

 private:
  uint32_t IssueNonce(std::vector<uint8_t>* reply, std::string* refusal) {
    // Nonces are issued only when the machine has a cloud device id, the id that the expected
    // audience embeds.
    if (CloudDeviceId().empty()) {
      *refusal = "the machine is not joined to the cloud directory";
      return kErrorNotSupported;
    }
    std::string nonce = Base64UrlEncode(RandomBytes(32));
    {
      std::lock_guard lock(mutex_);
      // Expired entries are dropped before each insert so stale nonces do not pile up.
      ForgetExpired();
      nonces_[nonce] = Now() + kNonceLifetime;
    }
    SetReply(Json{{"ts_nonce", nonce}}, reply);
    return 0;
  }

  uint32_t AssertionToBlob(const std::string& call_payload, std::vector<uint8_t>* reply,
                           std::string* refusal) {
    Json inner = Json::parse(call_payload, nullptr, false);
    if (!inner.is_object() || !inner.contains("rdp_assertion") ||
        !inner["rdp_assertion"].is_string()) {
      *refusal = "the call holds no RDP assertion";
      return kErrorLogonFailure;
    }
    std::string& assertion = inner["rdp_assertion"].get_ref<std::string&>();
    std::string sid = AccountOfAssertion(assertion, refusal);
    // The assertion text is wiped right after the check, whatever its result.
    Wipe(assertion);
    if (sid.empty()) return kErrorLogonFailure;
    std::string blob = RandomBytes(32);
    {
      std::lock_guard lock(mutex_);
      blobs_[blob] = IssuedBlob{sid, Now() + kBlobLifetime};
    }
    // The reply carries the blob in standard Base64, but LogonUser matches its input against the
    // raw bytes stored here.
    SetReply(Json{{"authbuffer", StandardBase64(blob)}}, reply);
    Wipe(blob);
    return 0;
  }

  // The cloud account a valid assertion names (spending its nonce), or "" with *refusal.
  std::string AccountOfAssertion(const std::string& assertion, std::string* refusal) {
    std::string payload;
    if (!internal::VerifyCloudAssertion(assertion, &payload, refusal)) return {};
    AssertionClaims claims;
    bool readable = ReadClaims(payload, &claims);
    Wipe(payload);
    if (!readable) {
      *refusal = "the assertion lacks \"upn\", \"aud\", \"nonce\" or \"exp\"";
      return {};
    }
    // An exp equal to the current second already counts as expired.
    if (claims.expires <= Now()) {
      *refusal = "the assertion has expired";
      return {};
    }
    // The audience must be the resource URI with this machine's device id appended.
    if (claims.audience != CloudResourceUri(true)) {
      *refusal = "the assertion is for another audience";
      return {};
    }
    std::string sid = CloudAccountSid(claims.upn);
    if (sid.empty()) {
      *refusal = "the assertion names no cloud account of this machine";
      return {};
    }
    // The nonce is spent last, so an assertion rejected for expiry, audience or account leaves its
    // nonce usable until it expires.
    if (!SpendNonce(claims.nonce)) {
      *refusal = "the assertion's nonce is unknown, used or expired";
      return {};
    }
    return sid;
  }

  bool SpendNonce(const std::string& nonce) {
    std::lock_guard lock(mutex_);
    ForgetExpired();
    // Yields true only for a known, unexpired nonce; a second use finds nothing and fails.
    return nonces_.erase(nonce) == 1;
  }

  // The account of a live blob, which is forgotten; "" when there is none.
  std::string TakeBlob(std::string blob) {
    std::lock_guard lock(mutex_);
    ForgetExpired();
    auto it = blobs_.find(blob);
    Wipe(blob);
    if (it == blobs_.end()) return {};
    std::string sid = it->second.sid;
    std::string key = it->first;
    // The blob is removed on its first use, so presenting it again fails.
    blobs_.erase(it);
    Wipe(key);
    return sid;
  }

  // Called with mutex_ held.
  void ForgetExpired() {
    const int64_t now = Now();
    // An entry whose expiry equals now is already removed.
    std::erase_if(nonces_, [now](const auto& entry) { return entry.second <= now; });
    std::erase_if(blobs_, [now](const auto& entry) { return entry.second.expires <= now; });
  }

  struct IssuedBlob {
    std::string sid;
    int64_t expires = 0;
  };

  std::mutex mutex_;
  // Nonce text mapped to the second it expires.
  std::map<std::string, int64_t> nonces_;    // guarded by mutex_: nonce to expiry
  // Raw blob bytes mapped to the account SID and expiry second.
  std::map<std::string, IssuedBlob> blobs_;  // guarded by mutex_
};

class AbsentCloudAuthority : public CloudAuthority {
 public:
  uint32_t Connect() override { return kErrorNotSupported; }
  uint32_t LookupAuthenticationPackage(std::string_view, uint32_t*) override {
    return kErrorNotSupported;
  }
  uint32_t CallAuthenticationPackage(uint32_t, const std::vector<uint8_t>&, std::vector<uint8_t>*,
                                     uint32_t*, std::string*) override {
    return kErrorNotSupported;
  }
  uint32_t LogonUser(std::string_view, uint32_t, uint32_t, const std::vector<uint8_t>&,
                     TokenHandle*, uint32_t*, std::string*) override {
    return kErrorNotSupported;
  }
};

struct Service {
  std::mutex mutex;
  std::shared_ptr<CloudAuthority> authority;  // guarded by mutex
};

Service& TheService() {
  // A function-local static is built once on first use, thread-safely.
  static Service service;
  return service;
}

}  // namespace

std::shared_ptr<CloudAuthority> NewCloudAuthority() {
  return std::make_shared<StandInCloudAuthority>();
}

std::shared_ptr<CloudAuthority> NewAbsentCloudAuthority() {
  return std::make_shared<AbsentCloudAuthority>();
}

CloudAuthority& CloudAuthorityService() {
  Service& service = TheService();
  std::lock_guard lock(service.mutex);
  // Creates the default authority on first use. The reference points at the object held now, and a
  // later SetCloudAuthority that replaces it can destroy that object.
  if (!service.authority) service.authority = NewCloudAuthority();
  return *service.authority;
}

void SetCloudAuthority(std::shared_ptr<CloudAuthority> authority) {
  Service& service = TheService();
  std::lock_guard lock(service.mutex);
  // Passing nullptr makes the next CloudAuthorityService call create a fresh default authority.
  service.authority = std::move(authority);
}

std::string CloudResourceUri(bool with_device_id) {
  std::string uri = "ms-device-service://" + CloudResourceHostPath();
  if (with_device_id) uri += "/id/" + CloudDeviceId();
  return uri;
}

}  // namespace platform
