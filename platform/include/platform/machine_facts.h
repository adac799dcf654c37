#pragma once

#include <string>

namespace platform {

// Facts about the machine, kept as REG_SZ values under HKLM\SYSTEM\Platform; each has a default
// taken from the host when the value is absent. Read at every call.
std::string ComputerName();         // ComputerName, default: host name before its first dot
std::string DnsDomainName();        // DnsDomainName, default: the host's canonical name
std::string JoinedDomain();         // JoinedDomain, default "" (a workgroup)
bool IsRemoteDesktopSessionHost();  // RemoteDesktopSessionHost, default "false"
int OsMajorVersion();               // OsMajorVersion, default 10
std::string CloudDeviceId();        // CloudDeviceId, default "" (not joined)
std::string RestartCommand();       // RestartCommand, default "" (restart refused)
std::string AccountsBackend();      // AccountsBackend, default "local" (else "pam")
// CloudResourceHostPath, default "rdp.cloud.invalid/agent": host and path of the cloud application
// registered for the agent.
std::string CloudResourceHostPath();

inline constexpr const char* kMachineFactsKey = "HKLM\\SYSTEM\\Platform";

}  // namespace platform
