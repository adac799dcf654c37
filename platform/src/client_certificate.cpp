// Client certificates of the HTTPS service: trust in the store "Root" and the mapping to an
// account.
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "openssl_ptr.h"
#include "platform/accounts.h"
#include "platform/cert_store.h"
#include "platform/certificate_details.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace platform {

namespace {

using internal::X509Ptr;
template <typename T, void (*Free)(T*)>
using Deleter = internal::OpenSslDeleter<T, Free>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreContextPtr =
    std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;

void FreeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
using CertificatesPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeCertificates>>;

// The whole input must be one certificate; trailing bytes or an empty vector give nullptr.
X509Ptr ParseDer(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (certificate && p != der.data() + der.size()) certificate.reset();
  return certificate;
}

// The trusted roots: every certificate of the store "Root" that parses.
uint32_t LoadRoots(X509_STORE* trusted) {
  std::vector<StoredCertificate> roots;
  // The store is read on every call, so added or deleted roots count at the next verification.
  if (uint32_t error = CertificateStoreService().List("Root", &roots)) return error;
  for (const StoredCertificate& root : roots) {
    X509Ptr certificate = ParseDer(root.der);
    // Roots that do not parse are skipped; the X509_STORE keeps its own reference, so the local
    // pointer still frees its copy.
    if (certificate && X509_STORE_add_cert(trusted, certificate.get()) != 1) {
      return kErrorNotEnoughMemory;
    }
  }
  return kErrorSuccess;
}

uint32_t LoadIntermediates(const std::vector<std::vector<uint8_t>>& intermediates,
                           STACK_OF(X509) * untrusted) {
  for (const std::vector<uint8_t>& der : intermediates) {
    X509Ptr certificate = ParseDer(der);
    // Unlike roots, an intermediate that does not parse fails the whole verification.
    if (!certificate) return kErrorInvalidData;
    if (sk_X509_push(untrusted, certificate.get()) <= 0) return kErrorNotEnoughMemory;
    // After a successful push the stack owns the certificate; on a failed push the local pointer
    // still frees it.
    certificate.release();
  }
  return kErrorSuccess;
}

uint32_t TrustError(int verify_error) {
  switch (verify_error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      // Both an expired and a not-yet-valid certificate map to kErrorCertExpired; any other chain
      // error maps to kErrorCertUntrustedRoot.
      return kErrorCertExpired;
    case X509_V_ERR_INVALID_PURPOSE:
      return kErrorCertWrongUsage;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return kErrorCertSignature;
    default:
      return kErrorCertUntrustedRoot;
  }
}

// `purpose` 0 checks the chain only; the caller judges the leaf's usage itself.
uint32_t Verify(X509* leaf, X509_STORE* trusted, STACK_OF(X509) * untrusted, int purpose) {
  StoreContextPtr context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), trusted, leaf, untrusted) != 1 ||
      (purpose != 0 && X509_STORE_CTX_set_purpose(context.get(), purpose) != 1)) {
    return kErrorNotEnoughMemory;
  }
  // The platform clock, which tests move, rather than the system's.
  X509_STORE_CTX_set_time(context.get(), 0, static_cast<time_t>(Now()));
  if (X509_verify_cert(context.get()) == 1) return kErrorSuccess;
  return TrustError(X509_STORE_CTX_get_error(context.get()));
}

// A logon certificate names client authentication or smart-card logon among its extended key
// usages, or restricts its use to none.
bool UsableForLogon(X509* leaf) {
  // Without an extended-key-usage extension the certificate is not restricted and may log on.
  uint32_t flags = X509_get_extension_flags(leaf);
  if ((flags & EXFLAG_XKUSAGE) == 0) return true;
  using UsagesPtr =
      std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
  UsagesPtr usages(static_cast<EXTENDED_KEY_USAGE*>(
      X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr)));
  // An extension that does not decode leaves usages null, so the loop is skipped and the result is
  // false.
  for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(usages.get(), i));
    if (nid == NID_client_auth || nid == NID_ms_smartcard_login || nid == NID_anyExtendedKeyUsage) {
      return true;
    }
  }
  return false;
}

uint32_t VerifyForLogon(const std::vector<uint8_t>& der) {
  X509Ptr leaf = ParseDer(der);
  StorePtr trusted(X509_STORE_new());
  // No intermediates are passed, so every issuer on the chain must come from the store "Root".
  if (!leaf) return kErrorInvalidData;
  if (!trusted) return kErrorNotEnoughMemory;
  uint32_t result = LoadRoots(trusted.get());
  // Purpose 0 checks only the chain; the usage check follows in UsableForLogon.
  if (result == kErrorSuccess) result = Verify(leaf.get(), trusted.get(), nullptr, 0);
  if (result == kErrorSuccess && !UsableForLogon(leaf.get())) result = kErrorCertWrongUsage;
  ERR_clear_error();
  return result;
}

// What the principal-name look-up of the account database accepts: "user@domain" with no "\".
bool IsPrincipalName(const std::string& name) {
  return name.find('@') != std::string::npos && name.find('\\') == std::string::npos;
}

}  // namespace

uint32_t VerifyClientCertificate(const std::vector<uint8_t>& der,
                                 const std::vector<std::vector<uint8_t>>& intermediates) {
  X509Ptr leaf = ParseDer(der);
  StorePtr trusted(X509_STORE_new());
  CertificatesPtr untrusted(sk_X509_new_null());
  // A leaf that does not parse, or a failed allocation, is reported as kErrorInvalidData.
  uint32_t result = kErrorInvalidData;
  if (leaf && trusted && untrusted) {
    result = LoadRoots(trusted.get());
    if (result == kErrorSuccess) result = LoadIntermediates(intermediates, untrusted.get());
    if (result == kErrorSuccess)
      result = Verify(leaf.get(), trusted.get(), untrusted.get(), X509_PURPOSE_SSL_CLIENT);
  }
  ERR_clear_error();
  return result;
}

uint32_t MapCertificateToToken(const std::vector<uint8_t>& der, TokenHandle* token) {
  CertificateFacts facts;
  if (uint32_t error = ReadCertificateFacts(der, &facts)) return error;
  // The principal name is preferred; the e-mail address is used only when the certificate has
  // none.
  const std::string& name = facts.upn.empty() ? facts.email : facts.upn;
  // A plain account name is never taken from a certificate: only principal names map.
  if (!IsPrincipalName(name)) return kErrorNoneMapped;
  std::string sid;
  std::string domain;
  SidType type = SidType::kUser;
  Accounts& accounts = AccountsService();
  if (uint32_t error = accounts.LookupAccountName(name, &sid, &domain, &type)) return error;
  // Only user accounts map; a name that resolves to any other kind of account gives
  // kErrorNoneMapped.
  if (type != SidType::kUser) return kErrorNoneMapped;
  return accounts.TokenForAccount(sid, token);
}

uint32_t CertificateLogon(const std::vector<uint8_t>& der, TokenHandle* token) {
  *token = nullptr;
  if (uint32_t error = VerifyForLogon(der)) return error;
  return MapCertificateToToken(der, token);
}

}  // namespace platform
