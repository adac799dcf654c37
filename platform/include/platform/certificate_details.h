#pragma once

// What a certificate holds, read out for diagnostic dumps and for the logon by certificate.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/accounts.h"

namespace platform {

// An object identifier with its registered name ("" when it has none).
struct ObjectName {
  std::string oid;   // dotted form
  std::string name;  // e.g. "sha256WithRSAEncryption"
};

// One entry of a subject alternative name.
struct AltNameEntry {
  enum class Kind { kOtherName, kEmail, kDns, kDirectoryName, kUrl, kIpAddress, kRegisteredId };
  Kind kind = Kind::kOtherName;
  std::string type_oid;  // other names: the other name's type
  std::string value;     // the text (an IP address in its usual notation, a name in one line)
};

// One extension, with the details of the kinds a dump explains.
struct CertificateExtension {
  ObjectName id;
  std::vector<ObjectName> extended_key_usages;  // 2.5.29.37
  uint32_t key_usage = 0;                       // 2.5.29.15: the bits as X.509 numbers them
  std::vector<AltNameEntry> alt_names;          // 2.5.29.17
  ObjectName template_id;                       // 1.3.6.1.4.1.311.21.7
  int64_t template_major = -1;                  // -1 when absent
  int64_t template_minor = -1;
};

struct CertificateDetails {
  int64_t version = 0;  // 0 for V1, 1 for V2, 2 for V3
  ObjectName signature_algorithm;
  std::string issuer;  // one-line form
  std::string subject;
  int64_t not_before = 0;  // seconds since 1970, UTC
  int64_t not_after = 0;
  ObjectName public_key_algorithm;
  std::vector<CertificateExtension> extensions;
};

// Key-usage bits as ReadCertificateDetails reports them.
inline constexpr uint32_t kKeyUsageDigitalSignature = 0x0080;
inline constexpr uint32_t kKeyUsageNonRepudiation = 0x0040;
inline constexpr uint32_t kKeyUsageKeyEncipherment = 0x0020;
inline constexpr uint32_t kKeyUsageDataEncipherment = 0x0010;
inline constexpr uint32_t kKeyUsageKeyAgreement = 0x0008;
inline constexpr uint32_t kKeyUsageKeyCertSign = 0x0004;
inline constexpr uint32_t kKeyUsageCrlSign = 0x0002;
inline constexpr uint32_t kKeyUsageEncipherOnly = 0x0001;
inline constexpr uint32_t kKeyUsageDecipherOnly = 0x8000;

// Reads a DER certificate; 13 (invalid data) when it does not parse.
uint32_t ReadCertificateDetails(const std::vector<uint8_t>& der, CertificateDetails* details);

// The logon by certificate: verifies `der` against the store "Root" at the platform time (for
// client authentication or smart-card logon), then maps it to an account as
// MapCertificateToToken does and gives that account's token. The errors of
// VerifyClientCertificate and MapCertificateToToken.
uint32_t CertificateLogon(const std::vector<uint8_t>& der, TokenHandle* token);

}  // namespace platform
