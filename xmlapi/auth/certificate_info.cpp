/*
 * Reads a client certificate for two purposes: the name its owner signs in under, and a
 * trace-level dump for diagnosis. getCertificateUpn asks the platform for the certificate's facts
 * and prefers the principal name over the e-mail name. logCertificateInfo reads the fuller details
 * only when trace logging is on. LogDetails then walks them in a fixed order and hands each
 * extension to a formatter chosen by its identifier; extensions with other identifiers are logged
 * by name alone.
 */
#include "xmlapi/auth/certificate_info.h"

#include <ctime>
#include <string>

#include "platform/cert_store.h"
#include "platform/certificate_details.h"
#include "platform/error.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

using platform::AltNameEntry;
using platform::CertificateExtension;
using platform::ObjectName;

constexpr const char* kUpnOid = "1.3.6.1.4.1.311.20.2.3";
constexpr const char* kTemplateOid = "1.3.6.1.4.1.311.21.7";

// Every line of the dump, and the found-name messages of getCertificateUpn, go out at trace level
// through this helper.
void Trace(const char* format, const auto&... args) {
  __SysMessage(kLogTrace, kModule, format, args...);
}

void LogVersion(int64_t version) {
  // The stored version counts from zero, so 0 to 2 print as V1 to V3; any other value, such as 3
  // or -1, prints raw as Unknown.
  if (version >= 0 && version <= 2) {
    Trace("Version: V%d", static_cast<int>(version + 1));
  } else {
    Trace("Version: Unknown (%d)", static_cast<int>(version));
  }
}

// "Label: name (oid)", or "Label: Unknown (oid)" for an identifier without a registered name.
void LogObject(const char* label, const ObjectName& object) {
  if (object.name.empty()) {
    Trace("%s: Unknown (%s)", label, object.oid.c_str());
  } else {
    Trace("%s: %s (%s)", label, object.name.c_str(), object.oid.c_str());
  }
}

// "Monday, January 1, 2024 00:00:00".
std::string TimeText(int64_t seconds) {
  std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  char text[64] = {};
  // A time the C library cannot convert yields an empty text rather than a partial date.
  if (gmtime_r(&time, &utc) == nullptr) return "";
  // The date is built in two strftime calls around the day of the month so that the day prints
  // without padding: the 1st gives "January 1," and not "January 01,".
  std::strftime(text, sizeof(text), "%A, %B ", &utc);
  std::string result = text;
  std::strftime(text, sizeof(text), ", %Y %H:%M:%S", &utc);
  return result + std::to_string(utc.tm_mday) + text;
}

void LogTemplate(const CertificateExtension& extension) {
  const ObjectName& id = extension.template_id;
  // Falls back to the bare identifier when the template has no registered name.
  Trace("  Template: %s", id.name.empty() ? id.oid.c_str() : id.name.c_str());
  Trace("  Major version: %lld", static_cast<long long>(extension.template_major));
  // A negative minor version is not printed at all.
  if (extension.template_minor >= 0) {
    Trace("  Minor version: %lld", static_cast<long long>(extension.template_minor));
  }
}

void LogExtendedKeyUsages(const CertificateExtension& extension) {
  // Indexes count from 0 in the order the platform returns the usages.
  int index = 0;
  for (const ObjectName& usage : extension.extended_key_usages) {
    Trace("  KU %d: %s (%s)", index++, usage.name.empty() ? "Unknown" : usage.name.c_str(),
          usage.oid.c_str());
  }
}

struct KeyUsageName {
  uint32_t bit;
  const char* name;
};

// The order of this table fixes the order in which set bits are logged; several bits may be set at
// once, and each gives its own line.
constexpr KeyUsageName kKeyUsageNames[] = {
    {platform::kKeyUsageDigitalSignature, "CERT_DIGITAL_SIGNATURE_KEY_USAGE"},
    {platform::kKeyUsageNonRepudiation, "CERT_NON_REPUDIATION_KEY_USAGE"},
    {platform::kKeyUsageKeyEncipherment, "CERT_KEY_ENCIPHERMENT_KEY_USAGE"},
    {platform::kKeyUsageDataEncipherment, "CERT_DATA_ENCIPHERMENT_KEY_USAGE"},
    {platform::kKeyUsageKeyAgreement, "CERT_KEY_AGREEMENT_KEY_USAGE"},
    {platform::kKeyUsageKeyCertSign, "CERT_KEY_CERT_SIGN_KEY_USAGE"},
    {platform::kKeyUsageCrlSign, "CERT_OFFLINE_CRL_SIGN_KEY_USAGE"},
    {platform::kKeyUsageEncipherOnly, "CERT_ENCIPHER_ONLY_KEY_USAGE"},
    {platform::kKeyUsageDecipherOnly, "CERT_DECIPHER_ONLY_KEY_USAGE"},
};

void LogKeyUsage(const CertificateExtension& extension) {
  for (const KeyUsageName& usage : kKeyUsageNames) {
    // A bit set in key_usage but absent from the table is not logged.
    if ((extension.key_usage & usage.bit) != 0) Trace("  %s", usage.name);
  }
}

void LogAltName(const AltNameEntry& entry) {
  const char* value = entry.value.c_str();
  switch (entry.kind) {
    case AltNameEntry::Kind::kOtherName:
      // Only the principal-name identifier gets a readable label; any other other-name entry shows
      // its identifier instead.
      if (entry.type_oid == kUpnOid) {
        Trace("  Other Name: Principal Name=%s", value);
      } else {
        Trace("  Other Name: %s=%s", entry.type_oid.c_str(), value);
      }
      return;
    case AltNameEntry::Kind::kEmail:
      Trace("  RFC822 Name=%s", value);
      return;
    case AltNameEntry::Kind::kDns:
      Trace("  DNS Name=%s", value);
      return;
    case AltNameEntry::Kind::kDirectoryName:
      Trace("  Directory Address: %s", value);
      return;
    case AltNameEntry::Kind::kUrl:
      Trace("  URL=%s", value);
      return;
    case AltNameEntry::Kind::kIpAddress:
      Trace("  IP Address=%s", value);
      return;
    case AltNameEntry::Kind::kRegisteredId:
      Trace("  Registered ID=%s", value);
      return;
  }
}

void LogExtension(const CertificateExtension& extension) {
  LogObject("Extension", extension.id);
  const std::string& oid = extension.id.oid;
  // Only these four identifiers get their contents logged; the template one is matched by its
  // constant, and the other three go to the extended key usage, key usage and alternative name
  // formatters.
  if (oid == kTemplateOid) {
    LogTemplate(extension);
  } else if (oid == "2.5.29.37") {
    LogExtendedKeyUsages(extension);
  } else if (oid == "2.5.29.15") {
    LogKeyUsage(extension);
  } else if (oid == "2.5.29.17") {
    for (const AltNameEntry& entry : extension.alt_names) LogAltName(entry);
  }
}

void LogDetails(const std::vector<uint8_t>& der, const platform::CertificateDetails& details) {
  Trace("X.509 Certificate Info:");
  LogVersion(details.version);
  LogObject("Algorithm", details.signature_algorithm);
  Trace("%s: \"%s\"", "Issuer", details.issuer.c_str());
  Trace("%s: \"%s\"", "Subject", details.subject.c_str());
  Trace("%s: %s UTC", "Valid from", TimeText(details.not_before).c_str());
  Trace("%s: %s UTC", "Valid to", TimeText(details.not_after).c_str());
  LogObject("Subject Public Key Algorithm", details.public_key_algorithm);
  // The name is read again from the raw bytes through the same lookup that certificate sign-in
  // uses, so the dump shows the name a logon would receive.
  Trace("UPN: %s", getCertificateUpn(der).c_str());
  Trace("Extension count: %d", static_cast<int>(details.extensions.size()));
  for (const CertificateExtension& extension : details.extensions) LogExtension(extension);
}

}  // namespace

CORE::corestring getCertificateUpn(const std::vector<uint8_t>& der) {
  platform::CertificateFacts facts;
  // A certificate the platform cannot read falls through to the warning and an empty result, the
  // same as one that names nobody.
  if (platform::ReadCertificateFacts(der, &facts) == platform::kErrorSuccess) {
    if (!facts.upn.empty()) {
      Trace("Found cert UPN=\"%s\"", facts.upn.c_str());
      return facts.upn;
    }
    // The e-mail name is used only when there is no principal name.
    if (!facts.email.empty()) {
      Trace("Found cert RFC822 UPN=\"%s\"", facts.email.c_str());
      return facts.email;
    }
  }
  __SysMessage(kLogWarn, kModule, "Cert UPN or RFC822 UPN not found");
  return {};
}

void logCertificateInfo(const std::vector<uint8_t>& der) {
  // Checking the level first means the certificate is not parsed at all when the dump would be
  // discarded.
  if (!isLoggingAtLevel(kLogTrace)) return;
  platform::CertificateDetails details;
  uint32_t error = platform::ReadCertificateDetails(der, &details);
  if (error != platform::kErrorSuccess) {
    Trace("Failed to read certificate - %s", platform::FormatError(error).c_str());
    return;
  }
  LogDetails(der, details);
}

}  // namespace xmlapi
