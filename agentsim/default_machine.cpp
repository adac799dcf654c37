/*
 * Builds the fallback machine that a scenario is read over. DefaultMachine fills in the protocol
 * list, one logon domain, a limit of one session, the port of each protocol and the WinAuth SPN
 * from the two names it is given. DefaultMachineOfThisComputer finds those names in the registry
 * and falls back on the local host name.
 */
#include "default_machine.h"

#include <unistd.h>

#include <climits>

#include "tellbus/corestring.h"

namespace agentsim {
namespace {

constexpr char kComputerNamePath[] = "HKLM\\SYSTEM\\Platform\\ComputerName";
constexpr char kDnsNamePath[] = "HKLM\\SYSTEM\\Platform\\DnsDomainName";

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name stays
  // terminated even when it is cut short.
  if (gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

}  // namespace

Scenario DefaultMachine(const std::string& computer_name, const std::string& dns_name) {
  Scenario machine;
  machine.protocols = {"BRISQ", "RDP", "PCOIP"};
  machine.domains = {computer_name};
  machine.max_sessions = 1;
  machine.start_session.ports = {{"RDP", "3389"}, {"PCOIP", "4172"}, {"BRISQ", "22443"}};
  machine.winauth.spn = "HOST/" + dns_name;
  return machine;
}

Scenario DefaultMachineOfThisComputer() {
  const std::string host = HostName();
  // The host name is cut at its first dot, so "pc1.example.com" gives "pc1"; a name without a dot
  // is kept whole because find returns npos.
  const std::string short_host = host.substr(0, host.find('.'));
  CORE::corestring computer_name;
  // The short host name is the fallback for the computer name, and the full host name is the
  // fallback for the DNS name.
  computer_name.readRegistry(kComputerNamePath, short_host);
  CORE::corestring dns_name;
  dns_name.readRegistry(kDnsNamePath, host);
  return DefaultMachine(computer_name, dns_name);
}

}  // namespace agentsim
