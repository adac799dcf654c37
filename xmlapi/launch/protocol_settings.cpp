/*
 * Builds the connection-details XML fragment from the agent's "StartSession" reply.
 * BuildProtocolSettings derives the client's port from the Host value once. ResolveEndpoint then
 * takes protocol, host, port and token from the reply's PROTOCOL bag and applies address overrides
 * before port overrides, and AppendEndpoint writes the result. With listeners requested, the
 * listeners of the "ListSessions" reply and the framework-channel ticket and thumbprint follow.
 * Settings are read afresh on each call.
 */
#include "xmlapi/launch/protocol_settings.h"

#include <strings.h>

#include <string>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/launch/bound_udp_port.h"
#include "xmlapi/launch/external_ports.h"
#include "xmlapi/launch/host_value.h"
#include "xmlapi/net/ip_address_filtered.h"
#include "xmlapi/protocol/text_element.h"

namespace xmlapi {
namespace {

using CORE::corestring;

// Case-insensitive, so "pcoip" or "Rdp" from the agent still match the override rules.
bool SameText(const corestring& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct ExternalPorts {
  corestring pcoip;
  corestring rdp;
  corestring brisq;
};

// Where the client is to connect for the display protocol.
struct Endpoint {
  corestring protocol;
  corestring address;
  corestring machine_address;  // where the additional listeners are reported
  corestring port;
  corestring token;
  corestring bound_udp_port;  // empty unless looked up and found
};

// All three are read, and logged, whatever the protocol; only the one matching the protocol is
// used later.
ExternalPorts ReadExternalPorts(int host_port) {
  ExternalPorts ports;
  ports.pcoip = ReadExternalPort("ExternalPCoIPPort", "PCoIP", host_port);
  ports.rdp = ReadExternalPort("ExternalRDPPort", "RDP", host_port);
  ports.brisq = ReadExternalPort("ExternalBrisqPort", "Brisq", host_port);
  return ports;
}

void ApplyAddressSettings(Endpoint& endpoint) {
  // `machine_address` always gets the machine's own address. `address` falls back to it only when
  // the agent gave no "HOST".
  endpoint.machine_address = GetIpAddressFiltered(nullptr, 0);
  if (endpoint.address.empty()) endpoint.address = endpoint.machine_address;
  corestring external = ReadXmlApiSetting("ExternalIPAddress", "");
  // `ExternalIPAddress` replaces both the client address and the address reported for listeners.
  if (!external.empty()) endpoint.address = endpoint.machine_address = external;
}

void ApplyPortSettings(Endpoint& endpoint, const ExternalPorts& ports, bool lookup_udp_port) {
  if (SameText(endpoint.protocol, "PCOIP")) {
    // The lookup runs before the override below, so it is keyed on the agent's port, not on the
    // external one.
    if (lookup_udp_port) FindBoundUdpPort(endpoint.port, &endpoint.bound_udp_port);
    // Protocols other than PCOIP, RDP and BRISQ keep the agent's port unchanged.
    if (!ports.pcoip.empty()) endpoint.port = ports.pcoip;
  } else if (SameText(endpoint.protocol, "RDP")) {
    if (!ports.rdp.empty()) endpoint.port = ports.rdp;
  } else if (SameText(endpoint.protocol, "BRISQ")) {
    if (!ports.brisq.empty()) endpoint.port = ports.brisq;
  }
}

Endpoint ResolveEndpoint(const corestring& host, int host_port,
                         const CORE::PropertyBag& start_reply) {
  CORE::PropertyBag details = start_reply.getBag("PROTOCOL");
  Endpoint endpoint;
  endpoint.protocol = details.get("NAME");
  endpoint.address = details.get("HOST");
  endpoint.port = details.get("PORT");
  endpoint.token = details.get("TOKEN");
  ApplyAddressSettings(endpoint);
  ExternalPorts ports = ReadExternalPorts(host_port);
  bool lookup_udp_port = ReadXmlApiSetting("LookupPCoIPBindPort", "").toBool();
  // A "BRISQ" client connects to the host it already reached, through whatever forwarding
  // brought it here.
  if (SameText(endpoint.protocol, "BRISQ")) {
    // Applied after ApplyAddressSettings, so for BRISQ this wins over `ExternalIPAddress`;
    // `machine_address` keeps the override. For example, "[fd00::5]:8443" gives "[fd00::5]".
    endpoint.address = HostValueHostPart(host);
    __SysMessage(kLogDebug, kModule, "Brisq addr = %s", endpoint.address.c_str());
  }
  ApplyPortSettings(endpoint, ports, lookup_udp_port);
  return endpoint;
}

void AppendEndpoint(corestring& out, const Endpoint& endpoint) {
  AppendTextElement(out, "protocol", endpoint.protocol);
  AppendTextElement(out, "address", endpoint.address);
  AppendTextElement(out, "port", endpoint.port);
  out.append("<protocol-settings>");
  AppendTextElement(out, "token", endpoint.token);
  // Written only when the lookup ran and found a port.
  if (!endpoint.bound_udp_port.empty()) {
    AppendTextElement(out, "bound-udp-port", endpoint.bound_udp_port);
  }
  out.append("</protocol-settings>");
}

// The port to report for a listener "name:port": `External<name>Port` when set ("+" rule
// applied), else the agent's port.
corestring ListenerPort(const corestring& name, const corestring& listener, int host_port) {
  // For listener "VIDEO:4173" with no setting, the result is "4173". With the setting "+2" and a
  // host port of 8443, it is "8445". A listener without a colon, and with no setting, gets an
  // empty port.
  corestring setting = ReadListenerPortSetting(name);
  size_t colon = listener.find(':');
  if (setting.empty()) {
    return colon == std::string::npos ? corestring() : corestring(listener.substr(colon + 1));
  }
  if (setting.find('+') == std::string::npos) return setting;
  corestring port = ApplyPlusPortRule(setting, host_port);
  __SysMessage(kLogInfo, kModule, "Modified port for listener \"%s\" is %s", name.c_str(),
               port.c_str());
  return port;
}

// The agent names its listeners; the name goes into an attribute, so it is escaped like
// every other text from the agent.
void AppendListeners(corestring& out, const CORE::PropertyBag& list_reply,
                     const corestring& machine_address, int host_port) {
  out.append("<additional-listeners>");
  CORE::PropertyBag entry;
  // The cursor starts at 0, and a returned 0 ends the walk over the "LISTENERS" entries.
  for (size_t cursor = list_reply.getNextBag("LISTENERS", entry, 0); cursor != 0;
       cursor = list_reply.getNextBag("LISTENERS", entry, cursor)) {
    corestring listener = entry.get("LISTENER");
    // Entries without a "LISTENER" value produce no element.
    if (listener.empty()) continue;
    __SysMessage(kLogTrace, kModule, "Listener is %s", listener.c_str());
    corestring name = listener.substr(0, listener.find(':'));
    corestring port = ListenerPort(name, listener, host_port);
    out.append("<additional-listener name=\"").append(name.xmlPrepare()).append("\">");
    // Uses `machine_address`, not the endpoint address, so the BRISQ host override never reaches
    // the listeners.
    out.append(machine_address.xmlPrepare()).append(":").append(port.xmlPrepare());
    out.append("</additional-listener>");
  }
  out.append("</additional-listeners>");
}

struct Thumbprint {
  corestring algorithm;
  corestring value;
};

// SHA-256 when both sides can use it, else SHA-1; the agent's fallback pair when the agent
// offers neither in its list of algorithms.
Thumbprint ChooseThumbprint(const CORE::PropertyBag& start_reply, bool client_accepts_sha256) {
  Thumbprint chosen;
  // For example, if the client does not accept SHA-256 and both are offered, SHA-1 is chosen. If
  // the bag offers neither, a warning is logged and the fallback below is used.
  if (start_reply.isBag("FRAMEWORKALGORITHMSUPPORTED")) {
    CORE::PropertyBag offered = start_reply.getBag("FRAMEWORKALGORITHMSUPPORTED");
    if (client_accepts_sha256 && !offered.get("SHA-256").empty()) {
      chosen = {"SHA-256", offered.get("SHA-256")};
    } else if (!offered.get("SHA-1").empty()) {
      chosen = {"SHA-1", offered.get("SHA-1")};
    } else {
      __SysMessage(kLogWarn, kModule, "No framework thumbprint algorithms in common");
    }
  }
  // Also reached when the reply has no "FRAMEWORKALGORITHMSUPPORTED" bag at all.
  if (chosen.algorithm.empty()) {
    chosen = {start_reply.get("FRAMEWORKSSLALGORITHM"), start_reply.get("FRAMEWORKSSLTHUMBPRINT")};
  }
  __SysMessage(kLogDebug, kModule, "Chosen framework thumbprint algorithm: %s",
               chosen.algorithm.c_str());
  return chosen;
}

void AppendFrameworkChannel(corestring& out, const CORE::PropertyBag& start_reply,
                            bool client_accepts_sha256) {
  AppendTextElement(out, "framework-channel-ticket", start_reply.get("FRAMEWORKCHANNELTICKET"));
  Thumbprint thumbprint = ChooseThumbprint(start_reply, client_accepts_sha256);
  AppendTextElement(out, "framework-channel-certificate-thumbprint", thumbprint.value);
  AppendTextElement(out, "framework-channel-certificate-thumbprint-algorithm",
                    thumbprint.algorithm);
}

}  // namespace

corestring BuildProtocolSettings(const corestring& host, const CORE::PropertyBag& start_reply,
                                 bool client_accepts_sha256, bool with_listeners,
                                 const CORE::PropertyBag& list_reply) {
  __SysMessage(kLogDebug, kModule, "Host = %s", host.c_str());
  // Computed once and shared by the endpoint port rules and the listener "+" rules.
  int host_port = HostValuePort(host);
  Endpoint endpoint = ResolveEndpoint(host, host_port, start_reply);
  corestring out;
  AppendEndpoint(out, endpoint);
  // Without listeners, the framework-channel elements are left out as well.
  if (!with_listeners) return out;
  AppendListeners(out, list_reply, endpoint.machine_address, host_port);
  AppendFrameworkChannel(out, start_reply, client_accepts_sha256);
  return out;
}

}  // namespace xmlapi
