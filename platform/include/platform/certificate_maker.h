#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A certificate being made, before it goes into a store (CertificateStore::Add takes its three
// parts). The key text is wiped when the draft goes.
struct CertificateDraft {
  CertificateDraft() = default;
  CertificateDraft(const CertificateDraft&) = delete;
  CertificateDraft& operator=(const CertificateDraft&) = delete;
  ~CertificateDraft();

  std::string private_key_pem;  // unencrypted PKCS#8 PEM; "" until a key is made
  std::vector<uint8_t> der;     // empty until the certificate is made
  std::string friendly_name;    // the name it will be stored with
};

// What a new self-signed certificate says of itself.
struct SelfSignedRequest {
  std::string common_name;  // subject and issuer "CN=" + this
  int64_t not_before = 0;   // seconds since 1970, UTC
  int64_t not_after = 0;
};

// Makes a self-signed certificate one step at a time, so that the caller knows which step
// failed: the key, the certificate signed with it, the friendly name, the purposes. Thread-safe;
// every call returns a Windows error number and leaves the draft unchanged when it fails.
class CertificateMaker {
 public:
  virtual ~CertificateMaker() = default;

  // A new RSA key of `key_bits` bits for the draft; 87 outside 1024 to 16384 bits.
  virtual uint32_t GenerateKey(int key_bits, CertificateDraft* draft) = 0;
  // An X.509 v3 certificate of the draft's key, signed with it (SHA-256), with a random serial
  // number and no extension. 87 for an empty name or one holding a NUL, an end not after the
  // start, or a draft without a key.
  virtual uint32_t CreateSelfSigned(const SelfSignedRequest& request, CertificateDraft* draft) = 0;
  // The friendly name the certificate will be stored with; 87 for a name holding a NUL.
  virtual uint32_t SetFriendlyName(std::string_view name, CertificateDraft* draft) = 0;
  // Adds `oid` (e.g. "1.3.6.1.5.5.7.3.1") to the certificate's extended key usage and signs it
  // again with the draft's key. 87 for an OID that does not parse or a key that is not the
  // certificate's; 13 when the draft holds no certificate.
  virtual uint32_t AddExtendedKeyUsage(std::string_view oid, CertificateDraft* draft) = 0;
};

// The maker this process uses; until set (or after setting null), the OpenSSL one.
CertificateMaker& CertificateMakerService();
void SetCertificateMaker(std::shared_ptr<CertificateMaker> maker);

// The maker over OpenSSL.
std::shared_ptr<CertificateMaker> NewCertificateMaker();

}  // namespace platform
