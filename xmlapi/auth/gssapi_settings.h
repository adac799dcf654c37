#pragma once

// The GSSAPI (Kerberos / NTLM) sign-in settings shared by the configuration answer and the
// GSSAPI sign-in: the machine's service principal name, fetched once from the agent, and the
// switches read from the registry at every call.

#include <string_view>

#include "tellbus/corestring.h"

namespace xmlapi {

struct GssapiSettings {
  CORE::corestring servicePrincipalName;  // as the "WinAuth" worker reports it
  bool gssapiV1 = false;                  // offer the version 1 exchange
  bool gssapiV2 = false;                  // offer the version 2 exchange
  bool kerberos = false;
  bool ntlm = false;
  bool channelBinding = false;  // a channel-binding value is issued and checked
  bool maySuppressSsoCredentials = false;
  bool suppressSsoCredentials = false;
};

// The current settings. The principal name is fetched from "WinAuth" once per process (retried
// on later calls while the agent reports none; never asked on a machine outside a domain); the
// switches are re-read at every call, so registry changes apply to the next request. Every
// switch is off while the machine is outside a domain or the principal name is unknown.
// Thread-safe: concurrent first calls fetch the name once.
GssapiSettings getGssapiSettings();

// Whether the client's "type" ("kerberos" or "ntlm", without regard to case) may be used.
bool IsGssapiTypeAllowed(const GssapiSettings& settings, std::string_view type);

// Forgets the fetched principal name and the stored switches. Tests only.
void ResetGssapiSettingsForTest();

}  // namespace xmlapi
