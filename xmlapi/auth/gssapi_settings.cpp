/*
 * Supplies the GSSAPI switches and the service principal name. The principal name is asked of the
 * WinAuth worker until one answer brings a name (or never, on a machine outside a domain) and is
 * then kept in process-wide state behind a mutex. The switches are reread from the registry at
 * every call and stored beside it. While no principal name is known, every switch is off.
 */
#include "xmlapi/auth/gssapi_settings.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "tellbus/log.h"
#include "tellbus/property_bag.h"
#include "tellbus/tellbus.h"
#include "xmlapi/agent/agent_workers.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/process_settings.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/framework/xmlapi_settings.h"

namespace xmlapi {
namespace {

// The operating system's switch that refuses incoming NTLM; any value but 0 restricts it.
constexpr const char* kRestrictNtlmPath =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Lsa\\MSV1_0\\restrictReceivingNtlmTraffic";

// "GetAccountNames" format asking for the service principal name.
constexpr int kServicePrincipalNameFormat = 4;

// Process-wide; created on first use by the function-local static in State.
struct Shared {
  std::mutex mutex;
  bool fetch_done = false;  // guarded by mutex
  GssapiSettings settings;  // guarded by mutex
};

Shared& State() {
  static Shared shared;
  return shared;
}

bool SettingOn(const char* name, const char* fallback) {
  return ReadXmlApiSetting(name, fallback).toBool();
}

bool PlainSettingOn(const char* name, const char* fallback) {
  return ReadXmlApiSettingPlain(name, fallback).toBool();
}

bool IncomingNtlmRestricted() {
  // A missing value reads as "0"; text that is not a number also parses as 0, which leaves NTLM
  // allowed.
  const CORE::corestring text = CORE::corestring().readRegistry(kRestrictNtlmPath, "0");
  return std::strtoul(text.c_str(), nullptr, 10) != 0;
}

CORE::corestring FetchServicePrincipalName() {
  CORE::PropertyBag request;
  request.addInt("Formats", kServicePrincipalNameFormat);
  CORE::PropertyBag reply;
  // The send's result is not checked; a reply without "SPN" gives "", which the caller treats as
  // failure.
  CORE::MessageHandler::SendMsg(kWinAuth, "GetAccountNames", request, reply);
  return reply.get("SPN", "");
}

// Fetches the principal name unless an earlier call settled it. Caller holds the lock.
void FetchOnceLocked(Shared& shared) {
  if (shared.fetch_done) return;
  if (!Settings().domain_joined) {
    shared.fetch_done = true;  // outside a domain there is no principal to ask for, ever
    return;
  }
  CORE::corestring name = FetchServicePrincipalName();
  // fetch_done stays false, so the next call asks again; the lock is held during the send, so
  // concurrent callers wait for it.
  if (name.empty()) {
    __SysMessage(kLogError, kModule, "Failed to Retrieve the SPN");
    return;
  }
  __SysMessage(kLogDebug, kModule, "Got SPN: %s", name.c_str());
  shared.settings.servicePrincipalName = std::move(name);
  shared.fetch_done = true;
}

// The switches as the registry sets them now, for a machine whose principal name is known.
GssapiSettings ReadSwitches() {
  GssapiSettings flags;
  flags.kerberos = SettingOn("Authentication\\gssapi.Kerberos", "TRUE");
  // Version 1 needs Kerberos. NTLM and channel binding are read only with version 2; example:
  // Kerberos and NTLM both off forces version 2 and channel binding off whatever the registry
  // holds.
  flags.gssapiV1 = flags.kerberos && SettingOn("Authentication\\gssapi.v1", "TRUE");
  flags.gssapiV2 = SettingOn("Authentication\\gssapi.v2", "TRUE");
  if (flags.gssapiV2) {
    flags.ntlm = SettingOn("Authentication\\gssapi.ntlm", "FALSE");
    if (flags.ntlm && IncomingNtlmRestricted()) {
      __SysMessage(kLogError, kModule,
                   "Can not enable NTLM authentication; Security Option - Network security: "
                   "Restrict NTLM Incomming NTLM traffic enabled.");
      flags.ntlm = false;
    }
    flags.channelBinding = SettingOn("Authentication\\gssapi.cbt", "TRUE");
  }
  if (!flags.kerberos && !flags.ntlm) {
    flags.gssapiV2 = false;
    flags.channelBinding = false;
  } else if (flags.gssapiV2) {
    flags.maySuppressSsoCredentials =
        PlainSettingOn("Authentication\\gssapi.MaySuppressSsoCreds", "FALSE");
    flags.suppressSsoCredentials =
        flags.maySuppressSsoCredentials &&
        PlainSettingOn("Authentication\\gssapi.SuppressSsoCreds", "FALSE");
  }
  return flags;
}

void StoreSwitchesLocked(Shared& shared, const GssapiSettings& flags) {
  // Field by field, so the fetched servicePrincipalName is never overwritten by the switches.
  GssapiSettings& stored = shared.settings;
  stored.gssapiV1 = flags.gssapiV1;
  stored.gssapiV2 = flags.gssapiV2;
  stored.kerberos = flags.kerberos;
  stored.ntlm = flags.ntlm;
  stored.channelBinding = flags.channelBinding;
  stored.maySuppressSsoCredentials = flags.maySuppressSsoCredentials;
  stored.suppressSsoCredentials = flags.suppressSsoCredentials;
}

}  // namespace

GssapiSettings getGssapiSettings() {
  Shared& shared = State();
  bool name_known = false;
  {
    std::lock_guard lock(shared.mutex);
    FetchOnceLocked(shared);
    name_known = !shared.settings.servicePrincipalName.empty();
  }
  // The registry is read without the lock; the switches are then stored as one unit.
  const GssapiSettings flags = name_known ? ReadSwitches() : GssapiSettings();
  std::lock_guard lock(shared.mutex);
  StoreSwitchesLocked(shared, flags);
  // A copy is taken under the lock, so callers never see the switches half stored.
  return shared.settings;
}

void ResetGssapiSettingsForTest() {
  Shared& shared = State();
  std::lock_guard lock(shared.mutex);
  // The next getGssapiSettings call fetches the principal name afresh.
  shared.fetch_done = false;
  shared.settings = GssapiSettings();
}

bool IsGssapiTypeAllowed(const GssapiSettings& settings, std::string_view type) {
  // Each type is accepted only while its own switch is on; the name is compared
  // case-insensitively.
  return (settings.kerberos && internal::EqualsNoCase(type, "kerberos")) ||
         (settings.ntlm && internal::EqualsNoCase(type, "ntlm"));
}

}  // namespace xmlapi
