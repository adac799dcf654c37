#pragma once

// The process-wide settings the protocol handler reads once at start.

#include <cstdint>

#include "tellbus/corestring.h"
#include "xmlapi/framework/process_settings.h"

namespace xmlapi {

// Registry paths of the settings beside the plug-in's own key.
inline constexpr const char* kAllowCollaborationPath =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\AllowCollaboration";
inline constexpr const char* kWebServerRootPath = "HKLM\\Software\\Microsoft\\InetStp\\PathWWWRoot";
// The web client's start page below the web server root.
inline constexpr const char* kWebClientIndexPath = "portal/webclient/index.html";

// The HTTPS port of the `httpsPortNumber` text: the low 16 bits of its integer; 0 gives 443.
uint16_t HttpsPortFromText(const CORE::corestring& text);

// The certificate authentication mode of the `x509CertAuth` text: 0, 1 or 2; any other value
// is logged and gives 0 (disabled).
int CertAuthModeFromText(const CORE::corestring& text);

// Whether the web client's start page exists below the web server root (none when the root is
// not configured).
bool WebClientInstalled();

// Reads every setting (policy values first) and the machine's join state.
ProcessSettings ReadProtocolSettings();

}  // namespace xmlapi
