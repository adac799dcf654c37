#include "xmlapi/cert/default_certificate.h"

#include <chrono>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/machine_facts.h"
#include "tellbus/corestring.h"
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
  if (domain_name.empty()) {
    LogFailure(kLogError, "Unable to create certificate name blob: %s",
               platform::kErrorInvalidParameter);
    return std::nullopt;
  }
  platform::SelfSignedRequest request;
  request.common_name = domain_name;
  request.key_bits = kKeyBits;
  request.not_before = platform::Now();
  request.not_after = DefaultCertificateNotAfter(request.not_before);
  request.extended_key_usages = {kServerAuthenticationOid};

  std::vector<uint8_t> der;
  CORE::corestring private_key;
  if (uint32_t error = platform::CreateSelfSignedCertificate(request, &der, &private_key)) {
    LogFailure(kLogError, "Failed to create self signed certificate: %s", error);
    return std::nullopt;
  }
  __SysMessage(kLogDebug, kModule, "Successfully generated key pair");
  // The name and the purpose go into the store with the certificate, in one step.
  __SysMessage(kLogTrace, kModule, "Certificate friendly name set to \"kovdefault\"");
  __SysMessage(kLogTrace, kModule, "Certificate purpose of \"Server Authentication\" set");

  platform::StoredCertificate added;
  uint32_t error = store.Add(kPersonalStore, der, private_key, kDefaultCertificateName, &added);
  private_key.clearAndWipe();
  if (error) {
    LogFailure(kLogError, "Unable to add certificate to store: %s", error);
    return std::nullopt;
  }
  __SysMessage(kLogDebug, kModule,
               "Successfully created default self-signed SSL Server certificate");
  return added;
}

}  // namespace xmlapi
