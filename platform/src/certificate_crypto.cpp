// Reading and decoding certificates and their keys with OpenSSL.
#include "certificate_crypto.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "openssl_ptr.h"
#include "platform/cert_store.h"
#include "platform/error.h"

namespace platform {

namespace {

using internal::BioPtr;
using internal::KeyPtr;
using internal::GeneralNamesPtr;
using internal::OneLine;
using internal::ParseDer;
using internal::Utf8;
using internal::X509Ptr;
template <typename T, void (*Free)(T*)>
using Deleter = internal::OpenSslDeleter<T, Free>;


// Refuses every pass phrase without asking: keys are read non-interactively.
int NoPassPhrase(char*, int, int, void*) { return 0; }

// The first entry of `nid` in `name`, "" when none.
std::string NameEntry(const X509_NAME* name, int nid) {
  int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  return Utf8(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
}

// The UPN of an other-name entry; "" when it is another kind of other name.
std::string UpnOf(const OTHERNAME* other) {
  // Only the UPN other-name with a string-typed value yields text. Any other other-name returns
  // "", which leaves facts->upn empty so that a later entry can still fill it.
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
  // The first entry of each kind wins. Later DNS, email or UPN entries are ignored once a field is
  // set.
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
  // The subject is only a fallback: its common name or email attribute is used only when the
  // alternative names gave none.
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
  // A matching issuer and subject alone is not enough. The signature must also verify under the
  // certificate's own public key.
  if (X509_NAME_cmp(X509_get_issuer_name(certificate), X509_get_subject_name(certificate)) != 0) {
    return false;
  }
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  return key != nullptr && X509_verify(certificate, key) == 1;
}

std::vector<uint8_t> Sha1(const std::vector<uint8_t>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest covers the exact DER bytes passed in, and a failed digest gives an empty
  // thumbprint.
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr) != 1) return {};
  return std::vector<uint8_t>(digest, digest + length);
}

}  // namespace

namespace internal {

// UTF-8 text of an ASN.1 string; "" when it cannot be converted or holds a NUL, so that a name
// with a hidden NUL never compares equal to a shorter one.
std::string Utf8(const ASN1_STRING* value) {
  if (value == nullptr) return "";
  unsigned char* out = nullptr;
  int length = ASN1_STRING_to_UTF8(&out, value);
  if (length < 0) return "";
  std::string text(reinterpret_cast<char*>(out), static_cast<size_t>(length));
  // The converted buffer is allocated by OpenSSL, so it is released with OPENSSL_free once it has
  // been copied.
  OPENSSL_free(out);
  return text.find('\0') == std::string::npos ? text : "";
}

// "CN=host, O=Org": most specific first, as certificate viewers show it; UTF-8 kept as is.
std::string OneLine(const X509_NAME* name) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // RFC 2253 escaping without escaping high bytes keeps UTF-8 readable. DN_REV puts the most
  // specific entry first, and FN_SN uses short names such as CN and O.
  constexpr unsigned long kFlags = (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) |
                                   XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_DN_REV | XN_FLAG_FN_SN;
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, kFlags) < 0) return "";
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
}

}  // namespace internal

// `facts` is written only when the certificate parses and both validity times convert; otherwise
// it is left untouched and invalid data is returned.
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
  // Errors left by this call are cleared from the thread's OpenSSL queue so that they are not
  // taken for a later call's failure.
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
    // The decoded bytes are kept only when they form exactly one certificate, so a PEM block that
    // does not parse as a certificate is reported as invalid data.
    if (ParseDer(bytes)) {
      *der = std::move(bytes);
      result = kErrorSuccess;
    }
  }
  // Both pointers are freed on every path, whether the read or the parse failed or succeeded.
  OPENSSL_free(data);
  OPENSSL_free(name);
  ERR_clear_error();
  return result;
}

namespace internal {

X509Ptr ParseDer(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  // Bytes left over after the certificate cause rejection, so one DER buffer must hold exactly one
  // certificate. A valid certificate followed by one extra byte gives null.
  if (certificate && p != der.data() + der.size()) certificate.reset();
  return certificate;
}

KeyPtr ReadPrivateKey(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // An encrypted key gives null, because NoPassPhrase refuses every pass phrase.
  return KeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassPhrase, nullptr) : nullptr);
}

std::string Pkcs8Pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The key is written as unencrypted PKCS#8 PEM, and "" means the write failed.
  if (!bio ||
      PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return "";
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
}

uint32_t NormalizePrivateKey(const std::vector<uint8_t>& der, const std::string& pem,
                             std::string* pkcs8) {
  X509Ptr certificate = ParseDer(der);
  if (!certificate) return kErrorInvalidData;
  KeyPtr key = ReadPrivateKey(pem);
  // Invalid parameter covers both an unreadable key and a key that does not match the
  // certificate's public key. A match that then fails to serialize reports not enough memory.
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
