#include "xmlapi/launch/pcoip_external_settings.h"

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/launch/external_ports.h"
#include "xmlapi/launch/host_value.h"

namespace xmlapi {

void AddPcoipExternalSettings(const CORE::corestring& host, CORE::PropertyBag& policies) {
  __SysMessage(kLogDebug, kModule, "Host = %s", host.c_str());
  int host_port = HostValuePort(host);
  CORE::corestring address = ReadXmlApiSetting("ExternalIPAddress", "");
  if (!address.empty()) {
    __SysMessage(kLogInfo, kModule, "External IP address = %s", address.c_str());
  }
  // Read even when no address is set, so a port alone can still be announced.
  CORE::corestring port = ReadExternalPort("ExternalPCoIPPort", "PCoIP", host_port);
  if (!address.empty()) {
    policies.set("pcoipExternalUdpAddress", address);
    __SysMessage(kLogTrace, kModule, "PCoIP server pcoip.external_udp_address set to %s",
                 address.c_str());
  }
  if (!port.empty()) {
    policies.set("pcoipExternalUdpPort", port);
    __SysMessage(kLogTrace, kModule, "PCoIP server pcoip.external_udp_port set to %s",
                 port.c_str());
  }
}

}  // namespace xmlapi
