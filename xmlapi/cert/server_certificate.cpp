#include "xmlapi/cert/server_certificate.h"

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/cert_store.h"
#include "platform/error.h"
#include "tellbus/log.h"
#include "xmlapi/cert/certificate_choice.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"

namespace xmlapi {

namespace {

constexpr const char* kWildcardAddress = "0.0.0.0";
constexpr const char* kApplicationId = "{235F69AD-73FB-4DBD-8203-07291739439B}";

// The thumbprint bound last; empty until a binding was set. Replaced only after a binding was
// set, so that a failed binding is tried again at the next check.
std::mutex g_bound_mutex;
std::vector<uint8_t> g_bound_thumbprint;  // guarded by g_bound_mutex

// Certificate sign-in over TLS needs the client certificate asked for and mapped to an account.
uint32_t BindingFlags() {
  const ProcessSettings& settings = Settings();
  if (settings.x509_ssl_cert_auth && settings.x509_cert_auth != 0) {
    return platform::kTlsBindingMapToAccount | platform::kTlsBindingNegotiateClientCertificate;
  }
  return 0;
}

platform::TlsBinding MakeBinding(const std::vector<uint8_t>& thumbprint) {
  platform::TlsBinding binding;
  binding.address = kWildcardAddress;
  binding.port = Settings().https_port;
  binding.certificate_hash = thumbprint;
  binding.application_id = kApplicationId;
  binding.flags = BindingFlags();
  return binding;
}

void DeleteOldBinding(platform::TlsBindings& bindings, uint16_t port) {
  uint32_t error = bindings.Delete(kWildcardAddress, port);
  if (error == platform::kErrorSuccess) {
    __SysMessage(kLogTrace, kModule, "Old SSL Server certificate deleted from HTTP.SYS store");
  } else if (error != platform::kErrorFileNotFound) {
    __SysMessage(kLogTrace, kModule,
                 "Failed to delete old SSL Server certificate from HTTP.SYS store - %s",
                 platform::FormatError(error).c_str());
  }
}

// "Already exists" is success only when the binding in place is the one wanted: when the old
// binding could not be deleted, it still serves the previous certificate, and remembering the
// new thumbprint would stop every later attempt to replace it.
bool ExistingBindingIs(platform::TlsBindings& bindings, const platform::TlsBinding& wanted) {
  platform::TlsBinding existing;
  return bindings.Get(wanted.address, wanted.port, &existing) == platform::kErrorSuccess &&
         existing.certificate_hash == wanted.certificate_hash && existing.flags == wanted.flags;
}

// Sets the binding; true when it is in place.
bool SetBinding(platform::TlsBindings& bindings, const platform::TlsBinding& binding) {
  uint32_t result = bindings.Set(binding);
  if (result == platform::kErrorSuccess) {
    __SysMessage(kLogTrace, kModule, "SSL Server certificate set in HTTP.SYS store");
    return true;
  }
  if (result == platform::kErrorAlreadyExists && ExistingBindingIs(bindings, binding)) return true;
  __SysMessage(kLogError, kModule, "Failed to set SSL Server certificate in HTTP.SYS store - %s",
               platform::FormatError(result).c_str());
  if (result == platform::kErrorNoSuchLogonSession) {
    __SysMessage(kLogError, kModule,
                 "This may be because this machine was renamed. Try removing the SSL server "
                 "certificiate with friendly name \"kov\" from the Windows Certificate store and "
                 "restart the Orrin Agent service");
  }
  return false;
}

}  // namespace

bool CheckServerCertificate() {
  platform::StoredCertificate certificate;
  if (!FindOrCreateServerCertificate(platform::CertificateStoreService(), &certificate)) {
    __SysMessage(kLogError, kModule, "Failed to find or create SSL certificate");
    return false;
  }
  platform::CertificateFacts facts;
  if (uint32_t error = platform::ReadCertificateFacts(certificate.der, &facts)) {
    __SysMessage(kLogTrace, kModule, "Failed to get thumbprint from SSL Server certificate - %s",
                 platform::FormatError(error).c_str());
    return false;
  }
  std::lock_guard lock(g_bound_mutex);
  if (facts.sha1 == g_bound_thumbprint) return true;

  platform::TlsBindings& bindings = platform::TlsBindingService();
  const platform::TlsBinding binding = MakeBinding(facts.sha1);
  DeleteOldBinding(bindings, binding.port);
  if (!SetBinding(bindings, binding)) return false;
  g_bound_thumbprint = facts.sha1;
  return true;
}

void ServerCertificateResetForTest() {
  std::lock_guard lock(g_bound_mutex);
  g_bound_thumbprint.clear();
}

}  // namespace xmlapi
