/*
 * Answers questions about the machine from string values under kMachineFactsKey in the process
 * registry, using a default whenever a value is missing, not a string type, or empty. The computer
 * and DNS names fall back to the host name and the resolver's canonical name, so they still answer
 * with an empty registry.
 */
#include "platform/machine_facts.h"

#include <netdb.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/registry.h"

namespace platform {
namespace {

// The value's text when it is a non-empty string value, else `fallback`.
std::string Fact(const char* name, const std::string& fallback) {
  RegValue value;
  if (Registry().GetValue(kMachineFactsKey, name, &value) == 0 &&
      (value.type == RegType::kSz || value.type == RegType::kExpandSz) && !value.text.empty()) {
    return value.text;
  }
  return fallback;
}

std::string HostName() {
  // Zeroing the buffer and passing one byte less than its size keeps a NUL at the end even if
  // gethostname truncates the name without terminating it.
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "localhost";
  return host;
}

// The host's fully qualified name as the resolver gives it, else the plain host name.
std::string CanonicalHostName() {
  std::string host = HostName();
  addrinfo hints{};
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return host;
  // The canonical name is copied before freeaddrinfo releases the list it points into.
  std::string canonical = result->ai_canonname != nullptr ? result->ai_canonname : host;
  freeaddrinfo(result);
  return canonical;
}

}  // namespace

std::string ComputerName() {
  std::string host = HostName();
  // Host "web01.corp.example" gives the fallback "web01"; with no dot, find returns npos and
  // substr keeps the whole name.
  return Fact("ComputerName", host.substr(0, host.find('.')));
}

std::string DnsDomainName() {
  std::string value = Fact("DnsDomainName", "");
  // An empty value and a missing one both take the resolver's answer, since the empty fallback
  // cannot tell them apart.
  return value.empty() ? CanonicalHostName() : value;
}

std::string JoinedDomain() { return Fact("JoinedDomain", ""); }

bool IsRemoteDesktopSessionHost() {
  std::string value = Fact("RemoteDesktopSessionHost", "false");
  // Only "true" in any case or "1" read as true; "yes" reads false.
  return strcasecmp(value.c_str(), "true") == 0 || value == "1";
}

int OsMajorVersion() {
  std::string value = Fact("OsMajorVersion", "10");
  char* end = nullptr;
  long major = std::strtol(value.c_str(), &end, 10);
  // The whole text must parse: "11" gives 11, while "11a", "", "0", "-5" or "1000" all give 10.
  return end != value.c_str() && *end == '\0' && major > 0 && major < 1000 ? static_cast<int>(major)
                                                                           : 10;
}

std::string CloudDeviceId() { return Fact("CloudDeviceId", ""); }

std::string RestartCommand() { return Fact("RestartCommand", ""); }

std::string AccountsBackend() { return Fact("AccountsBackend", "local"); }
std::string CloudResourceHostPath() {
  return Fact("CloudResourceHostPath", "rdp.cloud.invalid/agent");
}

}  // namespace platform
