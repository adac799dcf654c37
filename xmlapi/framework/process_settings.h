#pragma once

#include <cstdint>

namespace xmlapi {

// The settings read once when the protocol handler starts; every other subsystem only reads
// them afterwards.
struct ProcessSettings {
  uint16_t https_port = 443;          // httpsPortNumber (low 16 bits; 0 gives 443)
  bool apps_enabled = true;           // appsEnabled
  bool allow_collaboration = false;   // AllowCollaboration
  bool web_client_installed = false;  // the web client's index page exists
  bool domain_joined = false;         // the machine is joined to a domain
  bool x509_ssl_cert_auth = false;    // x509SSLCertAuth: the certificate endpoint is served
  int x509_cert_auth = 0;             // x509CertAuth: 0 disabled, 1 optional, 2 required
};

// The settings of this process (defaults until the protocol handler starts).
const ProcessSettings& Settings();
// Replaces the settings; called by the protocol handler's start before any thread reads them,
// and by tests.
void SetSettings(const ProcessSettings& settings);

}  // namespace xmlapi
