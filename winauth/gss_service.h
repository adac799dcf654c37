#pragma once

#include <gssapi/gssapi.h>

#include <memory>
#include <string>
#include <string_view>

#include "worker_options.h"

namespace winauth {

// The service's side of GSSAPI: its principal, realm and credentials from the keytab, and the
// mechanisms the "SspiProtocol" names select.
class GssService {
 public:
  // Null with `error` when the keytab holds no key of the service principal.
  static std::unique_ptr<GssService> Open(const WorkerOptions& options, std::string* error);
  GssService(const GssService&) = delete;
  GssService& operator=(const GssService&) = delete;
  ~GssService();

  const std::string& service() const { return service_; }
  const std::string& realm() const { return realm_; }

  // The mechanism of "kerberos" or "ntlm" (case ignored); GSS_C_NO_OID, logged, for another
  // protocol or for NTLM when no NTLM mechanism (gss-ntlmssp) is installed.
  gss_OID Mechanism(std::string_view protocol) const;
  bool IsNtlm(gss_OID mechanism) const;

  // Credentials for accepting a client's context of `mechanism`; the caller releases them.
  OM_uint32 AcceptorCredential(gss_OID mechanism, gss_cred_id_t* credential, OM_uint32* minor);
  // The service's own Kerberos credentials as initiator, tickets taken with the keytab.
  OM_uint32 InitiatorCredential(gss_cred_id_t* credential, OM_uint32* minor);

 private:
  GssService(WorkerOptions options) : options_(std::move(options)) {}

  WorkerOptions options_;
  std::string service_;
  std::string realm_;
  gss_name_t service_name_ = GSS_C_NO_NAME;
  bool ntlm_installed_ = false;
};

// A Kerberos principal name ("HOST/x", "alice@REALM"); GSS_C_NO_NAME on failure.
OM_uint32 ImportPrincipal(std::string_view text, gss_name_t* name, OM_uint32* minor);
// The display form of `name` ("alice@REALM"); empty on failure.
std::string DisplayName(gss_name_t name);

}  // namespace winauth
