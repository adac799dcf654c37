/*
 * Finds the device certificate and its private key in the platform certificate store. Issuers are
 * read first from the issuer store and kept only when their common name matches. Each certificate
 * in the device store is then parsed, and the first one is returned, with its DER and key PEM,
 * when its subject contains the device id, one of those issuers fits it and its readable RSA key
 * matches it. The key PEM is wiped when a candidate is rejected and when the DeviceCertificate is
 * destroyed.
 */
#include "xmlapi/cloud/device_certificate.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/cert_store.h"

namespace xmlapi {
namespace {

constexpr const char* kDeviceStore = "My";
constexpr const char* kIssuerStore = "AAD Token Issuer";
constexpr const char* kIssuerName = "MS-Organization-P2P-Access";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// d2i_X509 returns null on bytes that are not a DER certificate, which gives an empty pointer.
X509Ptr ReadDer(const std::vector<uint8_t>& der) {
  const unsigned char* cursor = der.data();
  return X509Ptr(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
}

// Compares only the first common-name entry, and exactly. A subject without one gives length -1
// and therefore false.
bool IsNamed(X509* certificate, const char* common_name) {
  char name[256] = {};
  int length = X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                                         sizeof name);
  return length > 0 && std::string_view(name, static_cast<size_t>(length)) == common_name;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool SubjectHolds(X509* certificate, const CORE::corestring& device_id) {
  std::unique_ptr<char, void (*)(void*)> subject(
      X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0),
      [](void* p) { OPENSSL_free(p); });
  // Case is ignored by lowering both sides. The id may appear anywhere in the one-line subject
  // text.
  return subject && Lower(subject.get()).find(Lower(device_id)) != std::string::npos;
}

std::vector<X509Ptr> DeviceIssuers() {
  std::vector<platform::StoredCertificate> stored;
  std::vector<X509Ptr> issuers;
  // A store that cannot be listed yields no issuers, and FindDeviceCertificate treats that as no
  // certificate.
  if (platform::CertificateStoreService().List(kIssuerStore, &stored) != 0) return issuers;
  for (const platform::StoredCertificate& entry : stored) {
    X509Ptr issuer = ReadDer(entry.der);
    if (issuer && IsNamed(issuer.get(), kIssuerName)) issuers.push_back(std::move(issuer));
  }
  return issuers;
}

bool IssuedByOneOf(X509* certificate, const std::vector<X509Ptr>& issuers) {
  return std::any_of(issuers.begin(), issuers.end(), [certificate](const X509Ptr& issuer) {
    return X509_check_issued(issuer.get(), certificate) == X509_V_OK;
  });
}

// The certificate's RSA key as PEM when it can be read and belongs to it.
bool ReadSigningKey(const platform::StoredCertificate& entry, X509* certificate,
                    std::string* key_pem) {
  if (!entry.has_private_key ||
      platform::CertificateStoreService().GetPrivateKey(entry.id, key_pem) != 0) {
    return false;
  }
  std::unique_ptr<BIO, int (*)(BIO*)> bio(
      BIO_new_mem_buf(key_pem->data(), static_cast<int>(key_pem->size())), BIO_free);
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  bool usable = key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA &&
                X509_check_private_key(certificate, key.get()) == 1;
  // On failure the buffer is wiped, so a rejected key does not linger and the next candidate
  // starts from an empty string.
  if (!usable) {
    OPENSSL_cleanse(key_pem->data(), key_pem->size());
    key_pem->clear();
  }
  return usable;
}

}  // namespace

DeviceCertificate::~DeviceCertificate() {
  OPENSSL_cleanse(private_key_pem.data(), private_key_pem.size());
}

bool FindDeviceCertificate(const CORE::corestring& device_id, DeviceCertificate* certificate) {
  const std::vector<X509Ptr> issuers = DeviceIssuers();
  std::vector<platform::StoredCertificate> stored;
  // Without issuers no device certificate can qualify, so the device store is not listed at all.
  if (issuers.empty() || platform::CertificateStoreService().List(kDeviceStore, &stored) != 0) {
    return false;
  }
  for (const platform::StoredCertificate& entry : stored) {
    X509Ptr candidate = ReadDer(entry.der);
    // The key is checked last, so it is only read for a certificate that already fits.
    if (!candidate || !SubjectHolds(candidate.get(), device_id) ||
        !IssuedByOneOf(candidate.get(), issuers) ||
        !ReadSigningKey(entry, candidate.get(), &certificate->private_key_pem)) {
      continue;
    }
    certificate->der = entry.der;
    return true;
  }
  return false;
}

}  // namespace xmlapi
