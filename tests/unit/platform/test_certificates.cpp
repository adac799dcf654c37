/*
 * Builds X.509 certificates and their private keys with OpenSSL for tests, returning the DER bytes
 * and an unencrypted PKCS#8 key as PEM. MakeTestCertificate makes a fresh key, fills in the
 * version, a serial from a counter that lives for the whole process, the validity, the subject,
 * the alternative names and the usages. It then names the issuer and signs, either with its own
 * key or with the issuer's key, which it reads back from the issuer's TestCertificate. Every
 * OpenSSL step goes through Check, which aborts the process on failure. CertificatePem and Hex
 * turn the results into PEM text and upper-case hex for comparisons.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

#include "platform/hex.h"

namespace platform::testing {
namespace {

// Failures abort the whole test program with a message on stderr rather than failing a single
// test.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "test certificate: %s failed\n", what);
  std::abort();
}

// Makes a DNS or e-mail alternative name as an IA5String. set0 passes ownership of `value` to the
// returned name.
GENERAL_NAME* StringName(int type, const std::string& text) {
  ASN1_IA5STRING* value = ASN1_IA5STRING_new();
  Check(ASN1_STRING_set(value, text.data(), static_cast<int>(text.size())) == 1, "IA5String");
  GENERAL_NAME* name = GENERAL_NAME_new();
  GENERAL_NAME_set0_value(name, type, value);
  return name;
}

// Makes a UPN alternative name: a UTF8String wrapped in an ASN1_TYPE, held as an other-name under
// a fixed object identifier. The 1 passed to OBJ_txt2obj accepts only dotted numbers. set0 takes
// ownership of the identifier and the value.
GENERAL_NAME* UpnName(const std::string& upn) {
  ASN1_UTF8STRING* text = ASN1_UTF8STRING_new();
  Check(ASN1_STRING_set(text, upn.data(), static_cast<int>(upn.size())) == 1, "UTF8String");
  ASN1_TYPE* value = ASN1_TYPE_new();
  ASN1_TYPE_set(value, V_ASN1_UTF8STRING, text);
  GENERAL_NAME* name = GENERAL_NAME_new();
  Check(GENERAL_NAME_set0_othername(name, OBJ_txt2obj("1.3.6.1.4.1.311.20.2.3", 1), value) == 1,
        "other name");
  return name;
}

// Entries are added in order: DNS names, then UPN, then e-mail. The extension is added
// non-critical, and only when there is at least one entry. add1_ext_i2d encodes its own copy, so
// `names` is freed here in every case.
void AddAltNames(X509* x, const CertificateParams& params) {
  GENERAL_NAMES* names = GENERAL_NAMES_new();
  for (const std::string& dns : params.dns_names) {
    sk_GENERAL_NAME_push(names, StringName(GEN_DNS, dns));
  }
  if (!params.upn.empty()) sk_GENERAL_NAME_push(names, UpnName(params.upn));
  if (!params.email.empty()) sk_GENERAL_NAME_push(names, StringName(GEN_EMAIL, params.email));
  if (sk_GENERAL_NAME_num(names) > 0) {
    Check(X509_add1_ext_i2d(x, NID_subject_alt_name, names, 0, X509V3_ADD_DEFAULT) == 1, "SAN");
  }
  GENERAL_NAMES_free(names);
}

// The basic constraints extension is added only for a CA and is marked critical (the 1). Extended
// key usages are given as dotted OIDs, added non-critical, and skipped when the list is empty.
void AddUsages(X509* x, const CertificateParams& params) {
  if (params.ca) {
    BASIC_CONSTRAINTS* constraints = BASIC_CONSTRAINTS_new();
    constraints->ca = 1;
    Check(X509_add1_ext_i2d(x, NID_basic_constraints, constraints, 1, X509V3_ADD_DEFAULT) == 1,
          "basic constraints");
    BASIC_CONSTRAINTS_free(constraints);
  }
  if (params.extended_key_usages.empty()) return;
  STACK_OF(ASN1_OBJECT)* usages = sk_ASN1_OBJECT_new_null();
  for (const std::string& oid : params.extended_key_usages) {
    sk_ASN1_OBJECT_push(usages, OBJ_txt2obj(oid.c_str(), 1));
  }
  Check(X509_add1_ext_i2d(x, NID_ext_key_usage, usages, 0, X509V3_ADD_DEFAULT) == 1, "EKU");
  // pop_free also frees each OBJ_txt2obj result, since the encoded extension keeps no reference to
  // them.
  sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free);
}

// Builds the subject from the common name and then the e-mail attribute, each appended (-1) and
// skipped when empty. With both empty the subject has no entries.
X509_NAME* SubjectOf(const CertificateParams& params) {
  X509_NAME* name = X509_NAME_new();
  auto add = [&](int nid, const std::string& text) {
    if (text.empty()) return;
    Check(X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()), -1, 0) == 1,
          "name entry");
  };
  add(NID_commonName, params.common_name);
  add(NID_pkcs9_emailAddress, params.subject_email);
  return name;
}

// Reads an unencrypted PEM private key; no password callback is given.
EVP_PKEY* ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  Check(key != nullptr, "issuer key");
  return key;
}

X509* ReadDer(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  // d2i_X509 moves `p` past what it parsed. A DER that fails to parse aborts.
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  Check(x != nullptr, "issuer certificate");
  return x;
}

// PKCS#8 without a cipher, so the PEM is unencrypted. BIO_get_mem_data points into the BIO's
// buffer, so the text is copied before BIO_free.
std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  Check(PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  return pem;
}

// The first i2d_X509 call with nullptr only returns the length. The second writes into the buffer
// and moves `p` to its end.
std::vector<uint8_t> Der(X509* x) {
  int length = i2d_X509(x, nullptr);
  std::vector<uint8_t> der(static_cast<size_t>(length));
  unsigned char* p = der.data();
  i2d_X509(x, &p);
  return der;
}

}  // namespace

TestCertificate MakeTestCertificate(const CertificateParams& params,
                                    const TestCertificate* issuer) {
  // Serials start at 1 and go up for each certificate made in this process, whatever the issuer.
  static long serial = 1;
  EVP_PKEY* key = params.rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256");
  Check(key != nullptr, "key");
  X509* x = X509_new();
  X509_set_version(x, X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(params.not_before));
  ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(params.not_after));
  // X509_set_subject_name stores a copy, so the built name is freed at once.
  X509_NAME* subject = SubjectOf(params);
  X509_set_subject_name(x, subject);
  X509_NAME_free(subject);
  // The self-signed branch copies the subject into the issuer, so the subject must be set before
  // that point.
  X509_set_pubkey(x, key);
  AddAltNames(x, params);
  AddUsages(x, params);
  EVP_PKEY* signer = key;
  if (issuer != nullptr) {
    // The issuer's subject is copied out of its parsed DER, and its key is read from its PEM to
    // sign. issuer_x can be freed after set_issuer_name copies the name.
    X509* issuer_x = ReadDer(issuer->der);
    X509_set_issuer_name(x, X509_get_subject_name(issuer_x));
    X509_free(issuer_x);
    signer = ReadKey(issuer->key_pem);
  } else {
    X509_set_issuer_name(x, X509_get_subject_name(x));
  }
  Check(X509_sign(x, signer, EVP_sha256()) > 0, "sign");
  // The result is built before the key is freed, because KeyPem still reads `key`.
  TestCertificate made{Der(x), KeyPem(key)};
  // signer equals key when self-signed; freeing it then would free the same key twice.
  if (signer != key) EVP_PKEY_free(signer);
  EVP_PKEY_free(key);
  X509_free(x);
  return made;
}

// Parses the DER and writes it back out as a PEM CERTIFICATE block. The text is copied out of the
// BIO before it is freed.
std::string CertificatePem(const std::vector<uint8_t>& der) {
  X509* x = ReadDer(der);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  X509_free(x);
  return pem;
}

// The header promises upper-case digits; this is where HexText's second argument is set to true.
std::string Hex(const std::vector<uint8_t>& bytes) { return HexText(bytes, true); }

}  // namespace platform::testing
