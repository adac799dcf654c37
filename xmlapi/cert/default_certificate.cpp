#include "xmlapi/cert/default_certificate.h"

#include <chrono>
#include <string>

#include "platform/certificate_maker.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/machine_facts.h"
#include "tellbus/log.h"
#include "xmlapi/cert/certificate_choice.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

namespace {

constexpr const char* kServerAuthenticationOid = "1.3.6.1.5.5.7.3.1";
constexpr int kKeyBits = 2048;

// Writes the log line of a failed platform call with the call's error text.
void LogFailure(int level, const char* format, uint32_t error) {
  __SysMessage(level, kModule, format, platform::FormatError(error).c_str());
}

// Makes the key pair that signs the certificate and is stored beside it.
bool GenerateKeyPair(platform::CertificateMaker& maker, platform::CertificateDraft* draft) {
  if (uint32_t error = maker.GenerateKey(kKeyBits, draft)) {
    LogFailure(kLogError, "Unable to generate key pair: %s", error);
    return false;
  }
  __SysMessage(kLogDebug, kModule, "Successfully generated key pair");
  return true;
}

// Makes the certificate of the key for `domain_name`, valid from now for ten years.
bool CreateSelfSigned(platform::CertificateMaker& maker, const std::string& domain_name,
                      platform::CertificateDraft* draft) {
  // The subject names the computer; a name that cannot stand in it leaves nothing to issue.
  if (domain_name.empty() || domain_name.find('\0') != std::string::npos) {
    LogFailure(kLogError, "Unable to create certificate name blob: %s",
               platform::kErrorInvalidParameter);
    return false;
  }
  platform::SelfSignedRequest request;
  request.common_name = domain_name;
  request.not_before = platform::Now();
  request.not_after = DefaultCertificateNotAfter(request.not_before);
  if (uint32_t error = maker.CreateSelfSigned(request, draft)) {
    LogFailure(kLogError, "Failed to create self signed certificate: %s", error);
    return false;
  }
  return true;
}

// The name by which later checks find the certificate, and its purpose. A certificate that
// lacks either still serves this start.
void SetProperties(platform::CertificateMaker& maker, platform::CertificateDraft* draft) {
  if (uint32_t error = maker.SetFriendlyName(kDefaultCertificateName, draft)) {
    LogFailure(kLogWarn, "Unable to set certificate friendly name: %s", error);
  } else {
    __SysMessage(kLogTrace, kModule, "Certificate friendly name set to \"kovdefault\"");
  }
  if (uint32_t error = maker.AddExtendedKeyUsage(kServerAuthenticationOid, draft)) {
    LogFailure(kLogWarn, "Unable to set \"Server Authentication\" purpose: %s", error);
  } else {
    __SysMessage(kLogTrace, kModule, "Certificate purpose of \"Server Authentication\" set");
  }
}

std::optional<platform::StoredCertificate> AddToStore(platform::CertificateStore& store,
                                                      const platform::CertificateDraft& draft) {
  platform::StoredCertificate added;
  if (uint32_t error = store.Add(kPersonalStore, draft.der, draft.private_key_pem,
                                 draft.friendly_name, &added)) {
    LogFailure(kLogError, "Unable to add certificate to store: %s", error);
    return std::nullopt;
  }
  __SysMessage(kLogDebug, kModule,
               "Successfully created default self-signed SSL Server certificate");
  return added;
}

}  // namespace

int64_t DefaultCertificateNotAfter(int64_t now) {
  using namespace std::chrono;
  const sys_seconds start{seconds{now}};
  const sys_days start_day = floor<days>(start);
  const year_month_day start_date{start_day};
  year_month_day end_date{start_date.year() + years{kDefaultCertificateYears}, start_date.month(),
                          start_date.day()};
  if (end_date.month() == February && end_date.day() == day{29}) {
    end_date = year_month_day{end_date.year(), March, day{1}};
  }
  return (sys_days{end_date} + (start - start_day)).time_since_epoch().count();
}

std::optional<platform::StoredCertificate> CreateDefaultCertificate(
    platform::CertificateStore& store) {
  const std::string domain_name = platform::DnsDomainName();
  __SysMessage(kLogDebug, kModule, "Creating self-signed SSL Server certificate");
  platform::CertificateMaker& maker = platform::CertificateMakerService();
  platform::CertificateDraft draft;
  if (!GenerateKeyPair(maker, &draft) || !CreateSelfSigned(maker, domain_name, &draft)) {
    return std::nullopt;
  }
  SetProperties(maker, &draft);
  return AddToStore(store, draft);
}

}  // namespace xmlapi
