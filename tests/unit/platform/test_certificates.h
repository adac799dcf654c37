#pragma once

// Certificates for tests, made with OpenSSL directly so that they can have what the platform
// never makes itself: issuers, subject alternative names, e-mail subjects, CA marks.

#include <cstdint>
#include <string>
#include <vector>

namespace platform::testing {

struct CertificateParams {
  std::string common_name = {};
  std::vector<std::string> dns_names = {};  // subject alternative name DNS entries
  std::string upn = {};                     // subject alternative name other-name (UPN)
  std::string email = {};                   // subject alternative name RFC 822 name
  std::string subject_email = {};           // the subject's e-mail address attribute
  int64_t not_before = 0;
  int64_t not_after = 0;
  std::vector<std::string> extended_key_usages = {};
  bool ca = false;   // basic constraints CA:TRUE
  bool rsa = false;  // an RSA 2048 key instead of EC P-256
};

struct TestCertificate {
  std::vector<uint8_t> der;
  std::string key_pem;  // PKCS#8 (an EC P-256 key, quick to make, unless `rsa`)
};

// Signed by `issuer` when given, else self-signed. Aborts the test program on an OpenSSL failure.
TestCertificate MakeTestCertificate(const CertificateParams& params,
                                    const TestCertificate* issuer = nullptr);

// The PEM text of a DER certificate.
std::string CertificatePem(const std::vector<uint8_t>& der);

// Hex digits, upper case.
std::string Hex(const std::vector<uint8_t>& bytes);

}  // namespace platform::testing
