/*
 * Sets up the service's GSSAPI side: Open imports the service principal, derives its realm, and
 * acquires an acceptor credential only to prove that the keytab holds the service key, then
 * releases it and records whether the NTLM mechanism is installed. Later calls acquire fresh
 * credentials each time, from the keytab or, for NTLM, from gss-ntlmssp's own store. Mechanisms
 * are handed out as fixed OID pointers, so IsNtlm can compare by address.
 */
#include "gss_service.h"

#include <gssapi/gssapi_krb5.h>
#include <strings.h>

#include "gss_status.h"
#include "log_module.h"
#include "tellbus/log.h"

namespace winauth {
namespace {

// The NTLM mechanism of gss-ntlmssp, 1.3.6.1.4.1.311.2.2.10.
gss_OID_desc ntlm_mechanism = {10, const_cast<char*>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};

// The in-memory cache where the initiator's tickets live, so nothing is written to disk.
constexpr char kInitiatorCache[] = "MEMORY:winauth-initiator";

// False also when the library cannot list its mechanisms; the set is released whatever the test
// found.
bool MechanismInstalled(gss_OID mechanism) {
  OM_uint32 minor = 0;
  gss_OID_set mechanisms = GSS_C_NO_OID_SET;
  if (GSS_ERROR(gss_indicate_mechs(&minor, &mechanisms))) return false;
  int present = 0;
  gss_test_oid_set_member(&minor, mechanism, mechanisms, &present);
  gss_release_oid_set(&minor, &mechanisms);
  return present != 0;
}

// A set of the one mechanism; released by the caller.
gss_OID_set OneMechanism(gss_OID mechanism) {
  OM_uint32 minor = 0;
  gss_OID_set set = GSS_C_NO_OID_SET;
  gss_create_empty_oid_set(&minor, &set);
  gss_add_oid_set_member(&minor, mechanism, &set);
  return set;
}

// Asks for credentials of indefinite lifetime limited to the one mechanism, and frees the
// temporary set before returning the major status.
OM_uint32 AcquireFrom(gss_name_t name, gss_OID mechanism, gss_cred_usage_t usage,
                      const gss_key_value_set_desc* store, gss_cred_id_t* credential,
                      OM_uint32* minor) {
  gss_OID_set mechanisms = OneMechanism(mechanism);
  const OM_uint32 major = gss_acquire_cred_from(minor, name, GSS_C_INDEFINITE, mechanisms, usage,
                                                store, credential, nullptr, nullptr);
  OM_uint32 ignored = 0;
  gss_release_oid_set(&ignored, &mechanisms);
  return major;
}

// The realm of the service principal, as the Kerberos library completes it.
std::string RealmOf(gss_name_t name) {
  OM_uint32 minor = 0;
  gss_name_t canonical = GSS_C_NO_NAME;
  // Canonicalizing through Kerberos completes the realm of a configured name; on failure the realm
  // stays empty, and AccountNameOfPrincipal then maps no principal.
  if (GSS_ERROR(gss_canonicalize_name(&minor, name, gss_mech_krb5, &canonical))) return "";
  const std::string text = DisplayName(canonical);
  gss_release_name(&minor, &canonical);
  const size_t at = text.rfind('@');
  return at == std::string::npos ? "" : text.substr(at + 1);
}

}  // namespace

OM_uint32 ImportPrincipal(std::string_view text, gss_name_t* name, OM_uint32* minor) {
  gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
  return gss_import_name(minor, &buffer, GSS_KRB5_NT_PRINCIPAL_NAME, name);
}

std::string DisplayName(gss_name_t name) {
  OM_uint32 minor = 0;
  gss_buffer_desc buffer = GSS_C_EMPTY_BUFFER;
  if (GSS_ERROR(gss_display_name(&minor, name, &buffer, nullptr))) return "";
  // Copied by length, since a GSSAPI buffer need not end in NUL.
  std::string text(static_cast<const char*>(buffer.value), buffer.length);
  gss_release_buffer(&minor, &buffer);
  return text;
}

std::unique_ptr<GssService> GssService::Open(const WorkerOptions& options, std::string* error) {
  std::unique_ptr<GssService> service(new GssService(options));
  service->service_ = options.service;
  OM_uint32 minor = 0;
  // On any early return the unique_ptr destroys the service, and the destructor releases the name
  // if it was imported.
  OM_uint32 major = ImportPrincipal(options.service, &service->service_name_, &minor);
  if (GSS_ERROR(major)) {
    *error = "service " + options.service + ": " + GssStatusText(major, minor, gss_mech_krb5);
    return nullptr;
  }
  service->realm_ = RealmOf(service->service_name_);
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  // This credential only checks the keytab; it is released right away, and each context leg
  // acquires its own.
  major = service->AcceptorCredential(gss_mech_krb5, &credential, &minor);
  if (GSS_ERROR(major)) {
    *error = "keytab " + options.keytab + " for " + options.service + ": " +
             GssStatusText(major, minor, gss_mech_krb5);
    return nullptr;
  }
  gss_release_cred(&minor, &credential);
  service->ntlm_installed_ = MechanismInstalled(&ntlm_mechanism);
  return service;
}

GssService::~GssService() {
  OM_uint32 minor = 0;
  if (service_name_ != GSS_C_NO_NAME) gss_release_name(&minor, &service_name_);
}

gss_OID GssService::Mechanism(std::string_view protocol) const {
  const std::string name(protocol);
  // strcasecmp needs NUL-terminated text, which a string_view need not be, so the protocol is
  // copied first.
  if (strcasecmp(name.c_str(), "kerberos") == 0) return gss_mech_krb5;
  if (strcasecmp(name.c_str(), "ntlm") == 0) {
    if (ntlm_installed_) return &ntlm_mechanism;
    __SysMessage(kLogWarn, kLogModule, "NTLM refused: no NTLM mechanism (gss-ntlmssp) installed");
    return GSS_C_NO_OID;
  }
  __SysMessage(kLogWarn, kLogModule, "unknown security protocol '%s' refused", name.c_str());
  return GSS_C_NO_OID;
}

// Pointer identity, not OID equality: only the address that Mechanism hands out counts as NTLM.
bool GssService::IsNtlm(gss_OID mechanism) const { return mechanism == &ntlm_mechanism; }

OM_uint32 GssService::AcceptorCredential(gss_OID mechanism, gss_cred_id_t* credential,
                                         OM_uint32* minor) {
  if (IsNtlm(mechanism)) {
    // gss-ntlmssp finds its accounts through its own user file (NTLM_USER_FILE).
    return AcquireFrom(GSS_C_NO_NAME, mechanism, GSS_C_ACCEPT, GSS_C_NO_CRED_STORE, credential,
                       minor);
  }
  // The keytab path becomes the credential store, so the acceptor key is read from that file and
  // not from the default keytab.
  gss_key_value_element_desc keytab{"keytab", options_.keytab.c_str()};
  gss_key_value_set_desc store{1, &keytab};
  return AcquireFrom(service_name_, mechanism, GSS_C_ACCEPT, &store, credential, minor);
}

OM_uint32 GssService::InitiatorCredential(gss_cred_id_t* credential, OM_uint32* minor) {
  // client_keytab lets the library obtain the service's tickets itself, and the memory ccache
  // keeps them inside this process.
  gss_key_value_element_desc elements[] = {{"client_keytab", options_.keytab.c_str()},
                                           {"ccache", kInitiatorCache}};
  gss_key_value_set_desc store{2, elements};
  return AcquireFrom(service_name_, gss_mech_krb5, GSS_C_INITIATE, &store, credential, minor);
}

}  // namespace winauth
