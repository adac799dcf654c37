#pragma once

// Names the plug-in shares with the host framework: its log module and the registry keys of its
// settings.

namespace xmlapi {

// The module name in every log line: the plug-in's file name without directory and suffix.
inline constexpr const char* kModule = "pelu_xmlapi";

// The key of the plug-in's settings. A value path is kXmlApiKey + "\\" + value name.
inline constexpr const char* kXmlApiKey =
    "HKLM\\Software\\Velmora\\Arvenna\\Agent\\Configuration\\XMLAPI";

}  // namespace xmlapi
