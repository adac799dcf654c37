/*
 * Hands each accepted connection the TLS context of the certificate bound to its port at that
 * moment. ForPort queries the binding and calls Refresh to build a context only when the bound
 * thumbprint differs from the cached one or nothing is cached. Any failure goes to ReportFailure,
 * which logs only a message that differs from the last one. The cached thumbprint, context and
 * last failure change only under the mutex.
 */
#include "xmlapi/http/bound_tls_contexts.h"

#include "platform/cert_store.h"
#include "platform/error.h"
#include "tellbus/corestring.h"
#include "tellbus/log.h"
#include "xmlapi/framework/module.h"

namespace xmlapi {
namespace {

// The binding the listener serves: the wildcard address with its port.
constexpr const char* kBindingAddress = "0.0.0.0";
constexpr const char* kServerCertificateStore = "My";

}  // namespace

bool BoundTlsContexts::ForPort(uint16_t port, ConnectionTls* tls) {
  platform::TlsBinding binding;
  uint32_t found = platform::TlsBindingService().Get(kBindingAddress, port, &binding);
  // The binding query runs before the lock is taken; only the cache check and the rebuild are
  // serialized.
  std::lock_guard lock(mutex_);
  std::string failure;
  if (found != platform::kErrorSuccess) {
    failure =
        "No TLS binding for port " + std::to_string(port) + ": " + platform::FormatError(found);
  } else if (binding.certificate_hash != thumbprint_ || context_ == nullptr) {
    Refresh(binding.certificate_hash, &failure);
  }
  if (!failure.empty()) {
    ReportFailure(failure);
    return false;
  }
  // Clearing it on success lets a later repeat of the same failure be logged again.
  last_failure_.clear();
  tls->context = context_;
  tls->binding_flags = binding.flags;
  return true;
}

bool BoundTlsContexts::Refresh(const std::vector<uint8_t>& thumbprint, std::string* failure) {
  platform::CertificateStore& store = platform::CertificateStoreService();
  platform::StoredCertificate certificate;
  CORE::corestring key_pem;  // wiped once the context holds the key
  uint32_t result = store.FindByThumbprint(kServerCertificateStore, thumbprint, &certificate);
  if (result == platform::kErrorSuccess) result = store.GetPrivateKey(certificate.id, &key_pem);
  if (result != platform::kErrorSuccess) {
    *failure = "The bound server certificate cannot be used: " + platform::FormatError(result);
    return false;
  }
  TlsContext context;
  uint32_t built =
      NewServerTlsContext(certificate.der, key_pem, session_resumption_, &context, failure);
  // The key text is wiped on either outcome; a failed build leaves the previous thumbprint and
  // context in place.
  key_pem.clearAndWipe();
  if (built != platform::kErrorSuccess) return false;
  thumbprint_ = thumbprint;
  context_ = std::move(context);
  __SysMessage(kLogDebug, kModule, "Serving TLS with the certificate bound to the port");
  return true;
}

void BoundTlsContexts::ReportFailure(const std::string& failure) {
  if (failure == last_failure_) return;
  last_failure_ = failure;
  __SysMessage(kLogWarn, kModule, "%s", failure.c_str());
}

}  // namespace xmlapi
