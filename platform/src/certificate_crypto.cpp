// Reading, making and decoding certificates and their keys with OpenSSL.
#include "certificate_crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "openssl_ptr.h"
#include "platform/cert_store.h"
#include "platform/error.h"

namespace platform {

namespace {

using internal::X509Ptr;
template <typename T, void (*Free)(T*)>
using Deleter = internal::OpenSslDeleter<T, Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

void FreeGeneralNames(GENERAL_NAMES* names) { GENERAL_NAMES_free(names); }
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, FreeGeneralNames>>;

void FreeObjects(STACK_OF(ASN1_OBJECT) * objects) {
  sk_ASN1_OBJECT_pop_free(objects, ASN1_OBJECT_free);
}
using ObjectsPtr =
    std::unique_ptr<STACK_OF(ASN1_OBJECT), Deleter<STACK_OF(ASN1_OBJECT), FreeObjects>>;

constexpr int kMinKeyBits = 1024;
constexpr int kMaxKeyBits = 16384;
constexpr size_t kSerialBytes = 16;

// The whole of `der` as one certificate; nullptr when it does not parse or has trailing bytes.
X509Ptr ParseDer(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (certificate && p != der.data() + der.size()) certificate.reset();
  return certificate;
}

// UTF-8 text of an ASN.1 string; "" when it cannot be converted or holds a NUL, so that a name
// with a hidden NUL never compares equal to a shorter one.
std::string Utf8(const ASN1_STRING* value) {
  if (value == nullptr) return "";
  unsigned char* out = nullptr;
  int length = ASN1_STRING_to_UTF8(&out, value);
  if (length < 0) return "";
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  OPENSSL_free(out);
  return text.find('\0') == std::string::npos ? text : "";
}

// The first entry of `nid` in `name`, "" when none.
std::string NameEntry(const X509_NAME* name, int nid) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

// "CN=host, O=Org": most specific first, as certificate viewers show it; UTF-8 kept as is.
std::string OneLine(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  constexpr unsigned long kFlags = (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) |
                                   XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN;
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) return "";
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
}

// The UPN of an other-name entry; "" when it is another kind of other name.
std::string UpnOf(const OTHERNAME* other) {
  if (OBJ_obj2nid(other->type_id) != NID_ms_upn || other->value == nullptr) return "";
  switch (other->value->type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_BMPSTRING:
      return Utf8(other->value->value.asn1_string);
    default:
      return "";
  }
}

// Fills the names of `facts` from the subject alternative name, then the subject.
void ReadNames(X509* certificate, CertificateFacts* facts) {
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names.get(), i);
    if (entry->type == GEN_DNS && facts->dns_name.empty()) {
      facts->dns_name = Utf8(entry->d.dNSName);
    } else if (entry->type == GEN_EMAIL && facts->email.empty()) {
      facts->email = Utf8(entry->d.rfc822Name);
    } else if (entry->type == GEN_OTHERNAME && facts->upn.empty()) {
      facts->upn = UpnOf(entry->d.otherName);
    }
  }
  const X509_NAME* subject = X509_get_subject_name(certificate);
  facts->subject = OneLine(subject);
  if (facts->dns_name.empty()) facts->dns_name = NameEntry(subject, NID_commonName);
  if (facts->email.empty()) facts->email = NameEntry(subject, NID_pkcs9_emailAddress);
}

bool ToSeconds(const ASN1_TIME* time, int64_t* seconds) {
  std::tm utc{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) return false;
  *seconds = static_cast<int64_t>(timegm(&utc));
  return true;
}

bool IsSelfSigned(X509* certificate) {
  if (X509_NAME_cmp(X509_get_issuer_name(certificate), X509_get_subject_name(certificate)) != 0) {
    return false;
  }
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  return key != nullptr && X509_verify(certificate, key) == 1;
}

std::vector<uint8_t> Sha1(const std::vector<uint8_t>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  return std::vector<uint8_t>(digest, digest + length);
}

// A random positive serial number of kSerialBytes bytes.
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[kSerialBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  bytes[0] = (bytes[0] & 0x7f) | 0x40;
  BignumPtr serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Subject and issuer "CN=" + `common_name`, as a UTF8String of any length (host names may be
// longer than the 64 characters X.520 suggests).
bool SetSelfIssuedName(X509* certificate, const std::string& common_name) {
  NamePtr name(X509_NAME_new());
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

// Adds the extended key usage extension; false when an OID does not parse.
bool AddExtendedKeyUsages(X509* certificate, const std::vector<std::string>& oids) {
  if (oids.empty()) return true;
  ObjectsPtr usages(sk_ASN1_OBJECT_new_null());
  if (!usages) return false;
  for (const std::string& oid : oids) {
    ASN1_OBJECT* object = OBJ_txt2obj(oid.c_str(), 1);
    if (object == nullptr || sk_ASN1_OBJECT_push(usages.get(), object) <= 0) {
      ASN1_OBJECT_free(object);
      return false;
    }
  }
  return X509_add1_ext_i2d(certificate, NID_ext_key_usage, usages.get(), 0, X509V3_ADD_DEFAULT) ==
         1;
}

std::vector<uint8_t> EncodeDer(X509* certificate) {
  int length = i2d_X509(certificate, nullptr);
  if (length <= 0) return {};
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  if (i2d_X509(certificate, &p) != length) return {};
  return der;
}

// Unencrypted PKCS#8 PEM of `key`; "" on failure. The memory BIO wipes its buffer when freed.
std::string Pkcs8Pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return "";
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
}

bool ValidRequest(const SelfSignedRequest& request) {
  return !request.common_name.empty() && request.common_name.find('\0') == std::string::npos &&
         request.key_bits >= kMinKeyBits && request.key_bits <= kMaxKeyBits &&
         request.not_after > request.not_before;
}

// Refuses every pass phrase without asking: keys are read non-interactively.
int NoPassPhrase(char*, int, int, void*) { return 0; }

uint32_t BuildSelfSigned(const SelfSignedRequest& request, EVP_PKEY* key,
                         std::vector<uint8_t>* der) {
  X509Ptr certificate(X509_new());
  if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1 ||
      !SetRandomSerial(certificate.get()) ||
      !SetSelfIssuedName(certificate.get(), request.common_name) ||
      !SetValidity(certificate.get(), request.not_before, request.not_after) ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    return kErrorNotEnoughMemory;
  }
  if (!AddExtendedKeyUsages(certificate.get(), request.extended_key_usages)) {
    return kErrorInvalidParameter;
  }
  if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) return kErrorInvalidData;
  *der = EncodeDer(certificate.get());
  return der->empty() ? kErrorNotEnoughMemory : kErrorSuccess;
}

}  // namespace

uint32_t ReadCertificateFacts(const std::vector<uint8_t>& der, CertificateFacts* facts) {
  X509Ptr certificate = ParseDer(der);
  CertificateFacts read;
  bool ok = certificate && ToSeconds(X509_get0_notBefore(certificate.get()), &read.not_before) &&
            ToSeconds(X509_get0_notAfter(certificate.get()), &read.not_after);
  if (ok) {
    ReadNames(certificate.get(), &read);
    read.self_signed = IsSelfSigned(certificate.get());
    read.sha1 = Sha1(der);
    *facts = std::move(read);
  }
  ERR_clear_error();
  return ok ? kErrorSuccess : kErrorInvalidData;
}

uint32_t DecodeCertificatePem(std::string_view pem, std::vector<uint8_t>* der) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  unsigned char* data = nullptr;
  long length = 0;
  char* name = nullptr;
  uint32_t result = kErrorInvalidData;
  // The bytes as they stand in the file, so that the thumbprint is the file's.
  if (bio && PEM_bytes_read_bio(&data, &length, &name, PEM_STRING_X509, bio.get(), nullptr,
                                nullptr) == 1) {
    std::vector<uint8_t> bytes(data, data + length);
    if (ParseDer(bytes)) {
      *der = std::move(bytes);
      result = kErrorSuccess;
    }
  }
  OPENSSL_free(data);
  OPENSSL_free(name);
  ERR_clear_error();
  return result;
}

uint32_t CreateSelfSignedCertificate(const SelfSignedRequest& request, std::vector<uint8_t>* der,
                                     std::string* private_key_pem) {
  if (!ValidRequest(request)) return kErrorInvalidParameter;
  KeyPtr key(EVP_RSA_gen(static_cast<unsigned int>(request.key_bits)));
  uint32_t result = key ? BuildSelfSigned(request, key.get(), der) : kErrorNotEnoughMemory;
  if (result == kErrorSuccess) {
    *private_key_pem = Pkcs8Pem(key.get());
    if (private_key_pem->empty()) result = kErrorNotEnoughMemory;
  }
  ERR_clear_error();
  return result;
}

namespace internal {

uint32_t NormalizePrivateKey(const std::vector<uint8_t>& der, const std::string& pem,
                             std::string* pkcs8) {
  X509Ptr certificate = ParseDer(der);
  if (!certificate) return kErrorInvalidData;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr) : nullptr);
  uint32_t result = kErrorInvalidParameter;
  if (key && X509_check_private_key(certificate.get(), key.get()) == 1) {
    *pkcs8 = Pkcs8Pem(key.get());
    result = pkcs8->empty() ? kErrorNotEnoughMemory : kErrorSuccess;
  }
  ERR_clear_error();
  return result;
}

}  // namespace internal

}  // namespace platform
