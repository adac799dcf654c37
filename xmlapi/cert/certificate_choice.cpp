/*
 * Picks the server certificate from the personal store. FindOrCreateServerCertificate takes the
 * first certificate named "kov" as it is; otherwise FindOrCreateDefaultCertificate looks for a
 * usable "kovdefault" one. That search judges each candidate with IsValidDefaultCertificate,
 * deletes failures through RemoveInvalid and lists the store again after every deletion. When
 * nothing usable is left, it creates a new certificate through CreateAndLog. Reasons are logged
 * rather than returned, so callers see only success or failure.
 */
#include "xmlapi/cert/certificate_choice.h"

#include <set>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/machine_facts.h"
#include "tellbus/log.h"
#include "xmlapi/cert/default_certificate.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {

namespace {

// The personal store's certificates; false after logging when the store cannot be read.
bool ListPersonalStore(platform::CertificateStore& store,
                       std::vector<platform::StoredCertificate>* certificates) {
  // Any code other than kErrorSuccess is logged with its text, and callers then give up without
  // looking at the list.
  uint32_t error = store.List(kPersonalStore, certificates);
  if (error == platform::kErrorSuccess) return true;
  __SysMessage(kLogError, kModule, "Unable to open personal certificate store: %s",
               platform::FormatError(error).c_str());
  return false;
}

// Warns about a validity period that does not hold the current time; true when it does.
bool CheckValidityPeriod(const platform::CertificateFacts& facts) {
  const int64_t now = platform::Now();
  bool valid = true;
  // Each bound is tested on its own. A period wholly in the past draws only the NotAfter warning,
  // and one not yet begun only the NotBefore warning.
  if (now < facts.not_before) {
    __SysMessage(kLogWarn, kModule,
                 "Current time is before the valid default SSL server certificate NotBefore "
                 "time");
    valid = false;
  }
  if (now > facts.not_after) {
    __SysMessage(kLogWarn, kModule,
                 "Current time is after the valid default SSL server certificate NotAfter time. "
                 "It has expired.");
    valid = false;
  }
  return valid;
}

// Whether the certificate was issued for `domain_name`, logging why not.
bool CheckName(const platform::CertificateFacts& facts, const std::string& domain_name) {
  if (facts.dns_name.empty()) {
    __SysMessage(kLogWarn, kModule, "Failed to get name of default SSL server certificate.");
    return false;
  }
  __SysMessage(kLogTrace, kModule, "Name of default SSL server certificate \"%s\".",
               facts.dns_name.c_str());
  // An exact, case-sensitive match: "Host.example" is not "host.example", so such a certificate is
  // judged invalid and later deleted.
  if (facts.dns_name == domain_name) return true;
  __SysMessage(kLogWarn, kModule,
               "Default SSL server certificate is not for this hostname. The name may have "
               "changed.");
  return false;
}

// Judges a "kovdefault" certificate by itself, logging every reason it is not usable.
bool IsValidDefaultCertificate(const platform::StoredCertificate& certificate,
                               const std::string& domain_name) {
  platform::CertificateFacts facts;
  // Without the facts nothing else can be judged, so this is the one early return.
  if (platform::ReadCertificateFacts(certificate.der, &facts) != platform::kErrorSuccess) {
    __SysMessage(kLogWarn, kModule, "Failed to get name of default SSL server certificate.");
    return false;
  }
  bool valid = true;
  if (!facts.self_signed) {
    __SysMessage(kLogWarn, kModule, "Default SSL server certificate is not self signed");
    valid = false;
  }
  // Each check runs before `&& valid` is read, so none is skipped by short-circuiting. A
  // certificate that is neither self-signed nor in date still has its name checked, and all three
  // warnings appear.
  valid = CheckValidityPeriod(facts) && valid;
  return CheckName(facts, domain_name) && valid;
}

void LogFoundCertificate(const platform::StoredCertificate& certificate) {
  __SysMessage(kLogTrace, kModule, "Certificate found");
  if (!certificate.friendly_name.empty()) {
    __SysMessage(kLogTrace, kModule, "Certificate has a friendly name");
  }
}

// kRemoved means the certificate is no longer in the store, whether deleted now or already gone;
// only then does the search list the store again.
enum class Removal { kRemoved, kKept };

// Deletes an invalid default certificate. One that cannot be deleted is remembered in
// `undeletable` and passed over, so that the search still ends.
Removal RemoveInvalid(platform::CertificateStore& store,
                      const platform::StoredCertificate& certificate,
                      std::set<int64_t>* undeletable) {
  uint32_t error = store.Delete(certificate.id);
  if (error == platform::kErrorSuccess) {
    __SysMessage(kLogInfo, kModule, "Invalid Default SSL server certificate deleted.");
    return Removal::kRemoved;
  }
  if (error == platform::kErrorFileNotFound) return Removal::kRemoved;  // gone already
  __SysMessage(kLogWarn, kModule, "Failed to delete invalid default SSL server certificate - %s",
               platform::FormatError(error).c_str());
  // Later passes test candidate ids against this set, so the same certificate is neither judged
  // nor deleted twice.
  undeletable->insert(certificate.id);
  return Removal::kKept;
}

// The result is passed through unchanged, nullopt included.
std::optional<platform::StoredCertificate> CreateAndLog(platform::CertificateStore& store) {
  __SysMessage(kLogInfo, kModule,
               "Generating SSL Server certificate with a friendly name of \"kovdefault\"");
  std::optional<platform::StoredCertificate> created = CreateDefaultCertificate(store);
  if (created) {
    __SysMessage(kLogInfo, kModule,
                 "SSL Server certificate with a friendly name of \"kovdefault\" generated");
  } else {
    __SysMessage(kLogWarn, kModule,
                 "Failed to generate SSL Server certificate with a friendly name of "
                 "\"kovdefault\"");
  }
  return created;
}

}  // namespace

bool FindOrCreateServerCertificate(platform::CertificateStore& store,
                                   platform::StoredCertificate* certificate) {
  std::vector<platform::StoredCertificate> certificates;
  if (!ListPersonalStore(store, &certificates)) return false;
  for (const platform::StoredCertificate& candidate : certificates) {
    __SysMessage(kLogTrace, kModule, "Certificate found");
    // The first match in listing order wins; later "kov" certificates are never looked at.
    if (candidate.friendly_name != kAdminCertificateName) continue;
    __SysMessage(kLogTrace, kModule, "Certificate with a friendly name of \"kov\" found");
    platform::CertificateFacts facts;
    // The administrator's choice stands even outside its validity period: warnings only.
    if (platform::ReadCertificateFacts(candidate.der, &facts) == platform::kErrorSuccess) {
      // The result is ignored: a certificate whose facts cannot be read is returned just the same.
      CheckValidityPeriod(facts);
    }
    *certificate = candidate;
    return true;
  }
  __SysMessage(kLogTrace, kModule,
               "No SSL Server certificate found with a friendly name of \"kov\" so we use a "
               "self-signed one");
  std::optional<platform::StoredCertificate> fallback = FindOrCreateDefaultCertificate(store);
  if (!fallback) return false;
  *certificate = std::move(*fallback);
  return true;
}

std::optional<platform::StoredCertificate> FindOrCreateDefaultCertificate(
    platform::CertificateStore& store) {
  // Read once, so every pass judges names against the same value.
  const std::string domain_name = platform::DnsDomainName();
  std::set<int64_t> undeletable;
  bool restart = true;
  // Each pass returns a valid candidate, restarts after a deletion, or walks the whole list. With
  // invalid A and B, pass one deletes A, pass two deletes B, and pass three finds none and leaves
  // the loop.
  while (restart) {
    restart = false;
    std::vector<platform::StoredCertificate> certificates;
    if (!ListPersonalStore(store, &certificates)) return std::nullopt;
    for (const platform::StoredCertificate& candidate : certificates) {
      LogFoundCertificate(candidate);
      if (candidate.friendly_name != kDefaultCertificateName) continue;
      // An undeletable certificate is skipped within the current pass too, so the walk moves on
      // rather than restarting.
      if (undeletable.contains(candidate.id)) continue;
      if (IsValidDefaultCertificate(candidate, domain_name)) {
        __SysMessage(kLogTrace, kModule, "Using existing default SSL server certificate.");
        return candidate;
      }
      // After a deletion the enumeration starts again from the first certificate.
      if (RemoveInvalid(store, candidate, &undeletable) == Removal::kRemoved) {
        restart = true;
        break;
      }
    }
  }
  // Also reached when every "kovdefault" certificate is undeletable, so the new one is added
  // beside them.
  return CreateAndLog(store);
}

}  // namespace xmlapi
