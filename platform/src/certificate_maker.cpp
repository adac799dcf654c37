// Making self-signed certificates step by step with OpenSSL.
#include "platform/certificate_maker.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>

#include "certificate_crypto.h"
#include "platform/error.h"

namespace platform {

namespace {

using internal::KeyPtr;
using internal::X509Ptr;
using NamePtr = internal::OpenSslPtr<X509_NAME, X509_NAME_free>;
using BignumPtr = internal::OpenSslPtr<BIGNUM, BN_free>;
using ObjectPtr = internal::OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Frees the objects together with their stack.
void FreeObjects(STACK_OF(ASN1_OBJECT) * objects) {
  sk_ASN1_OBJECT_pop_free(objects, ASN1_OBJECT_free);
}
using ObjectsPtr = internal::OpenSslPtr<STACK_OF(ASN1_OBJECT), FreeObjects>;

// GenerateKey rejects any size outside this range with kErrorInvalidParameter.
constexpr int kMinKeyBits = 1024;
constexpr int kMaxKeyBits = 16384;
// 16 bytes is 128 random bits, less the two bits fixed in SetRandomSerial.
constexpr size_t kSerialBytes = 16;

void Wipe(std::string* text) {
  // OPENSSL_cleanse overwrites the key text in place before clear, so it does not linger in the
  // buffer.
  if (!text->empty()) OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

// A random positive serial number of kSerialBytes bytes.
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[kSerialBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  // Clearing the top bit keeps the DER INTEGER positive, and setting 0x40 keeps the first byte
  // nonzero so the serial always encodes in 16 bytes; 0xff becomes 0x7f and 0x00 becomes 0x40.
  bytes[0] = (bytes[0] & 0x7f) | 0x40;
  BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // Writes into the serial number object the certificate already owns.
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Subject and issuer "CN=" + `common_name`, as a UTF8String of any length (host names may be
// longer than the 64 characters X.520 suggests).
bool SetSelfIssuedName(X509* certificate, const std::string& common_name) {
  NamePtr name(X509_NAME_new());
  // Location -1 appends the entry; one name object serves as both subject and issuer, which makes
  // the certificate self-issued.
  return name &&
         X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_UTF8STRING,
                                    reinterpret_cast<const unsigned char*>(common_name.data()),
                                    static_cast<int>(common_name.size()), -1, 0) == 1 &&
         X509_set_subject_name(certificate, name.get()) == 1 &&
         X509_set_issuer_name(certificate, name.get()) == 1;
}

bool SetValidity(X509* certificate, int64_t not_before, int64_t not_after) {
  return ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<time_t>(not_before)) &&
         ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<time_t>(not_after));
}

std::vector<uint8_t> EncodeDer(X509* certificate) {
  // The first call only measures; the second writes, and a length that differs between them yields
  // an empty result.
  int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  if (i2d_X509(certificate, &p) != length) return {};
  return der;
}

// Signs `certificate` with `key` and encodes it; empty on failure.
std::vector<uint8_t> SignAndEncode(X509* certificate, EVP_PKEY* key) {
  // Signs with SHA-256; X509_sign reports failure as a value of zero or less.
  if (X509_sign(certificate, key, EVP_sha256()) <= 0) return {};
  return EncodeDer(certificate);
}

bool ValidRequest(const SelfSignedRequest& request) {
  // The common name must be non-empty with no NUL byte, and not_after must be strictly later than
  // not_before; equal times are rejected.
  return !request.common_name.empty() && request.common_name.find('\0') == std::string::npos &&
         request.not_after > request.not_before;
}

// The certificate's extended key usages with `oid` among them (once).
ObjectsPtr UsagesWith(X509* certificate, const ASN1_OBJECT* oid) {
  ObjectsPtr usages(static_cast<STACK_OF(ASN1_OBJECT)*>(
      X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr)));
  // A certificate without the extension, or whose extension does not decode, starts from an empty
  // list.
  if (!usages) usages.reset(sk_ASN1_OBJECT_new_null());
  if (!usages) return nullptr;
  for (int i = 0; i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    // Already present: the list is returned unchanged, so repeated calls never add a duplicate.
    if (OBJ_cmp(sk_ASN1_OBJECT_value(usages.get(), i), oid) == 0) return usages;
  }
  ASN1_OBJECT* copy = OBJ_dup(oid);
  if (copy == nullptr || sk_ASN1_OBJECT_push(usages.get(), copy) <= 0) {
    // Frees the copy when the push fails, since the stack did not take it.
    ASN1_OBJECT_free(copy);
    return nullptr;
  }
  return usages;
}

class OpenSslCertificateMaker : public CertificateMaker {
 public:
  // Only a successfully encoded key touches the draft; the old key text is wiped before the swap,
  // so no copy of either key remains in another buffer.
  uint32_t GenerateKey(int key_bits, CertificateDraft* draft) override {
    if (key_bits < kMinKeyBits || key_bits > kMaxKeyBits) return kErrorInvalidParameter;
    KeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(key_bits)));
    std::string pem = key ? internal::Pkcs8Pem(key.get()) : "";
    ERR_clear_error();
    // Both generation and encoding failures are reported as kErrorNotEnoughMemory.
    if (pem.empty()) return kErrorNotEnoughMemory;
    Wipe(&draft->private_key_pem);
    draft->private_key_pem.swap(pem);
    return kErrorSuccess;
  }

  uint32_t CreateSelfSigned(const SelfSignedRequest& request, CertificateDraft* draft) override {
    if (!ValidRequest(request)) return kErrorInvalidParameter;
    // The key comes from the draft, so GenerateKey or an existing unencrypted key must come first;
    // a missing or encrypted key gives kErrorInvalidParameter.
    KeyPtr key = internal::ReadPrivateKey(draft->private_key_pem);
    uint32_t result = key ? Build(request, key.get(), draft) : kErrorInvalidParameter;
    ERR_clear_error();
    return result;
  }

  uint32_t SetFriendlyName(std::string_view name, CertificateDraft* draft) override {
    if (name.find('\0') != std::string_view::npos) return kErrorInvalidParameter;
    draft->friendly_name = name;
    return kErrorSuccess;
  }

  uint32_t AddExtendedKeyUsage(std::string_view oid, CertificateDraft* draft) override {
    // Needs the DER that CreateSelfSigned stored in the draft.
    X509Ptr certificate = internal::ParseDer(draft->der);
    if (!certificate) return kErrorInvalidData;
    KeyPtr key = internal::ReadPrivateKey(draft->private_key_pem);
    // no_name 1 accepts only the dotted numeric form, not a name such as "clientAuth".
    ObjectPtr usage(OBJ_txt2obj(std::string(oid).c_str(), 1));
    uint32_t result = kErrorInvalidParameter;
    // The key must match the certificate's public key, so the re-signed certificate stays
    // self-signed.
    if (key && usage && X509_check_private_key(certificate.get(), key.get()) == 1) {
      result = AddUsage(certificate.get(), usage.get(), key.get(), draft);
    }
    ERR_clear_error();
    return result;
  }

 private:
  static uint32_t Build(const SelfSignedRequest& request, EVP_PKEY* key, CertificateDraft* draft) {
    X509Ptr certificate(X509_new());
    // Any setter failure is reported as kErrorNotEnoughMemory; signing or encoding failure as
    // kErrorInvalidData.
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
        !SetRandomSerial(certificate.get()) ||
        !SetSelfIssuedName(certificate.get(), request.common_name) ||
        !SetValidity(certificate.get(), request.not_before, request.not_after) ||
        X509_set_pubkey(certificate.get(), key) != 1) {
      return kErrorNotEnoughMemory;
    }
    std::vector<uint8_t> der = SignAndEncode(certificate.get(), key);
    if (der.empty()) return kErrorInvalidData;
    // The draft's DER is replaced only after the whole build succeeded.
    draft->der = std::move(der);
    return kErrorSuccess;
  }

  static uint32_t AddUsage(X509* certificate, const ASN1_OBJECT* usage, EVP_PKEY* key,
                           CertificateDraft* draft) {
    ObjectsPtr usages = UsagesWith(certificate, usage);
    // X509V3_ADD_REPLACE swaps any existing extended-key-usage extension for the merged list,
    // marked non-critical; the certificate is then signed again with the same key.
    if (!usages || X509_add1_ext_i2d(certificate, NID_ext_key_usage, usages.get(), 0,
                                     X509V3_ADD_REPLACE) != 1) {
      return kErrorNotEnoughMemory;
    }
    std::vector<uint8_t> der = SignAndEncode(certificate, key);
    if (der.empty()) return kErrorInvalidData;
    draft->der = std::move(der);
    return kErrorSuccess;
  }
};

// Guards the process-wide default maker that CertificateMakerService creates on first use.
std::mutex g_service_mu;
std::shared_ptr<CertificateMaker> g_service;  // guarded by g_service_mu

}  // namespace

// The key text is wiped when any draft is destroyed.
CertificateDraft::~CertificateDraft() { Wipe(&private_key_pem); }

std::shared_ptr<CertificateMaker> NewCertificateMaker() {
  return std::make_shared<OpenSslCertificateMaker>();
}

CertificateMaker& CertificateMakerService() {
  std::lock_guard lock(g_service_mu);
  // Created lazily under the lock; SetCertificateMaker with nullptr makes the next call create a
  // new default.
  if (!g_service) g_service = NewCertificateMaker();
  return *g_service;
}

void SetCertificateMaker(std::shared_ptr<CertificateMaker> maker) {
  std::lock_guard lock(g_service_mu);
  g_service = std::move(maker);
}

}  // namespace platform
