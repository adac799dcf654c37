// The parts of a certificate that a diagnostic dump shows, read with OpenSSL.
#include "platform/certificate_details.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

#include "certificate_crypto.h"
#include "openssl_ptr.h"
#include "platform/error.h"

namespace platform {

namespace {

using internal::GeneralNamesPtr;
using internal::OneLine;
using internal::ParseDer;
using internal::Utf8;
using internal::X509Ptr;
// Shorthand that lets a unique_ptr free each OpenSSL type with that type's own free function.
template <typename T, void (*Free)(T*)>
using Deleter = internal::OpenSslDeleter<T, Free>;

// Pops and frees every ASN1_OBJECT of the stack as well as the stack itself, so a decoded
// extended-key-usage list leaves nothing behind.
void FreeUsages(EXTENDED_KEY_USAGE* usages) { sk_ASN1_OBJECT_pop_free(usages, ASN1_OBJECT_free); }
using UsagesPtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, FreeUsages>>;
// Frees each ASN1_TYPE element along with the generic sequence that d2i_ASN1_SEQUENCE_ANY returns.
void FreeSequence(ASN1_SEQUENCE_ANY* sequence) { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }
using SequencePtr = std::unique_ptr<ASN1_SEQUENCE_ANY, Deleter<ASN1_SEQUENCE_ANY, FreeSequence>>;

// Matched as dotted text against the extension's identifier in the default branch of
// ReadExtension.
constexpr const char* kTemplateOid = "1.3.6.1.4.1.311.21.7";

std::string DottedOid(const ASN1_OBJECT* object) {
  char text[128] = {};
  // The final 1 asks for the numeric dotted form, never a registered name; the buffer holds up to
  // 127 characters.
  int length = OBJ_obj2txt(text, sizeof(text), object, 1);
  // A zero or negative length (conversion failure) gives "" rather than whatever the buffer holds.
  return length > 0 ? std::string(text) : "";
}

// The long name OpenSSL registers for the identifier; "" for one it does not know.
ObjectName NameOf(const ASN1_OBJECT* object) {
  // The dotted form is filled whenever it converts, so an unknown identifier still shows as digits
  // with an empty name.
  ObjectName name{DottedOid(object), ""};
  int nid = OBJ_obj2nid(object);
  if (nid != NID_undef) name.name = OBJ_nid2ln(nid);
  return name;
}

// Goes through a broken-down UTC time and timegm; false for a null or unreadable time, and
// *seconds is then left untouched.
bool ToSeconds(const ASN1_TIME* time, int64_t* seconds) {
  std::tm utc{};
  if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) return false;
  *seconds = static_cast<int64_t>(timegm(&utc));
  return true;
}

std::string IpAddressText(const ASN1_OCTET_STRING* address) {
  const unsigned char* bytes = ASN1_STRING_get0_data(address);
  int length = ASN1_STRING_length(address);
  char text[64] = {};
  if (length == 4) {
    snprintf(text, sizeof(text), "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
  } else if (length == 16) {
    size_t used = 0;
    // Each step joins two bytes into one 16-bit group; the worst case, eight groups of four digits
    // plus seven colons, is 39 characters, well within the 64-byte buffer.
    for (int i = 0; i < 16; i += 2) {
      used += snprintf(text + used, sizeof(text) - used, i == 0 ? "%x" : ":%x",
                       (bytes[i] << 8) | bytes[i + 1]);
    }
  }
  return text;
}

std::string OtherNameValue(const OTHERNAME* other) {
  if (other->value == nullptr) return "";
  // Only string-typed values are shown; any other value type yields "".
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

AltNameEntry ReadAltName(const GENERAL_NAME* entry) {
  using Kind = AltNameEntry::Kind;
  // Only an other-name entry carries an identifier in the second field; every other kind leaves it
  // "".
  switch (entry->type) {
    case GEN_OTHERNAME:
      return {Kind::kOtherName, DottedOid(entry->d.otherName->type_id),
              OtherNameValue(entry->d.otherName)};
    case GEN_EMAIL:
      return {Kind::kEmail, "", Utf8(entry->d.rfc822Name)};
    case GEN_DNS:
      return {Kind::kDns, "", Utf8(entry->d.dNSName)};
    case GEN_DIRNAME:
      return {Kind::kDirectoryName, "", OneLine(entry->d.directoryName)};
    case GEN_URI:
      return {Kind::kUrl, "", Utf8(entry->d.uniformResourceIdentifier)};
    case GEN_IPADD:
      return {Kind::kIpAddress, "", IpAddressText(entry->d.iPAddress)};
    case GEN_RID:
      return {Kind::kRegisteredId, "", DottedOid(entry->d.registeredID)};
    // Any general-name type not listed appears as an other-name entry with empty identifier and
    // value.
    default:
      return {Kind::kOtherName, "", ""};
  }
}

void ReadAltNames(X509_EXTENSION* extension, CertificateExtension* out) {
  // A value that does not decode gives nullptr, and the loop then adds nothing.
  GeneralNamesPtr names(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension)));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
    out->alt_names.push_back(ReadAltName(sk_GENERAL_NAME_value(names.get(), i)));
  }
}

void ReadExtendedKeyUsages(X509_EXTENSION* extension, CertificateExtension* out) {
  UsagesPtr usages(static_cast<EXTENDED_KEY_USAGE*>(X509V3_EXT_d2i(extension)));
  for (int i = 0; usages && i < sk_ASN1_OBJECT_num(usages.get()); ++i) {
    out->extended_key_usages.push_back(NameOf(sk_ASN1_OBJECT_value(usages.get(), i)));
  }
}

// The first byte of the bit string goes in the low 8 bits and the second in the next 8, so bytes
// a0 80 give 0x80a0.
void ReadKeyUsage(X509_EXTENSION* extension, CertificateExtension* out) {
  std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>> bits(
      static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(extension)));
  if (!bits) return;
  const unsigned char* data = ASN1_STRING_get0_data(bits.get());
  int length = ASN1_STRING_length(bits.get());
  // Plain assignment, so whatever key_usage held before is replaced rather than combined.
  if (length > 0) out->key_usage = data[0];
  if (length > 1) out->key_usage |= static_cast<uint32_t>(data[1]) << 8;
}

// -1 stands for a missing element, a non-integer element, or an integer outside the int64 range;
// an INTEGER of 3 gives 3.
int64_t IntegerOf(const ASN1_TYPE* value) {
  int64_t number = -1;
  if (value != nullptr && value->type == V_ASN1_INTEGER &&
      ASN1_INTEGER_get_int64(&number, value->value.integer) != 1) {
    number = -1;
  }
  return number;
}

// The template extension is a sequence of the template's identifier and its major and
// (optional) minor version.
void ReadTemplate(X509_EXTENSION* extension, CertificateExtension* out) {
  // The extension's raw octets are decoded as a generic sequence of ASN.1 values.
  const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(extension);
  const unsigned char* p = ASN1_STRING_get0_data(data);
  SequencePtr sequence(d2i_ASN1_SEQUENCE_ANY(nullptr, &p, ASN1_STRING_length(data)));
  // An unparseable or empty sequence leaves every template field at its default.
  if (!sequence || sk_ASN1_TYPE_num(sequence.get()) < 1) return;
  const ASN1_TYPE* id = sk_ASN1_TYPE_value(sequence.get(), 0);
  // The first element must be an object identifier; otherwise nothing is filled in.
  if (id->type != V_ASN1_OBJECT) return;
  out->template_id = NameOf(id->value.object);
  // The version numbers are read only when their elements exist, so a one-element sequence leaves
  // both at their defaults.
  if (sk_ASN1_TYPE_num(sequence.get()) > 1) {
    out->template_major = IntegerOf(sk_ASN1_TYPE_value(sequence.get(), 1));
  }
  if (sk_ASN1_TYPE_num(sequence.get()) > 2) {
    out->template_minor = IntegerOf(sk_ASN1_TYPE_value(sequence.get(), 2));
  }
}

// Every extension gets its identifier; only subject alternative names, extended key usage, key
// usage and the template identifier get their contents decoded as well.
CertificateExtension ReadExtension(X509_EXTENSION* extension) {
  CertificateExtension out;
  out.id = NameOf(X509_EXTENSION_get_object(extension));
  switch (OBJ_obj2nid(X509_EXTENSION_get_object(extension))) {
    case NID_subject_alt_name:
      ReadAltNames(extension, &out);
      break;
    case NID_ext_key_usage:
      ReadExtendedKeyUsages(extension, &out);
      break;
    case NID_key_usage:
      ReadKeyUsage(extension, &out);
      break;
    default:
      if (out.id.oid == kTemplateOid) ReadTemplate(extension, &out);
      break;
  }
  return out;
}

ObjectName PublicKeyAlgorithm(X509* certificate) {
  ASN1_OBJECT* algorithm = nullptr;
  X509_PUBKEY* key = X509_get_X509_PUBKEY(certificate);
  // Takes the algorithm identifier from the subject public key info; an empty ObjectName when it
  // cannot be read.
  if (key == nullptr || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, key) != 1) {
    return {};
  }
  return NameOf(algorithm);
}

}  // namespace

uint32_t ReadCertificateDetails(const std::vector<uint8_t>& der, CertificateDetails* details) {
  // ParseDer rejects trailing bytes, so the input must be exactly one certificate.
  X509Ptr certificate = ParseDer(der);
  if (!certificate) {
    // Clears the OpenSSL error queue so this failure is not seen by a later, unrelated OpenSSL
    // call on the thread.
    ERR_clear_error();
    return kErrorInvalidData;
  }
  X509* x = certificate.get();
  *details = CertificateDetails();
  // The raw zero-based field, so a version 3 certificate gives 2.
  details->version = X509_get_version(x);
  details->signature_algorithm = NameOf(X509_get0_tbs_sigalg(x)->algorithm);
  details->issuer = OneLine(X509_get_issuer_name(x));
  details->subject = OneLine(X509_get_subject_name(x));
  // The result is ignored: an unreadable time keeps the default of the freshly reset details.
  ToSeconds(X509_get0_notBefore(x), &details->not_before);
  ToSeconds(X509_get0_notAfter(x), &details->not_after);
  details->public_key_algorithm = PublicKeyAlgorithm(x);
  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    details->extensions.push_back(ReadExtension(X509_get_ext(x, i)));
  }
  // Decoding failures inside the extension readers may leave errors queued; they are dropped here.
  ERR_clear_error();
  return kErrorSuccess;
}

}  // namespace platform
