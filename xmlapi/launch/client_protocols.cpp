/*
 * Works out which display protocols a client supports and which of those the agent also offers.
 * GetClientProtocols takes the names from the request's "supported-protocols" bag and stores them
 * in the client session's auth values, joined with ';'. Desktop and application lists are stored
 * under separate names. Later requests that lack the bag read the stored text back and split it.
 * BuildProtocolList walks the agent's "PROTOCOL" entries, pairs each with the client names equal
 * to it in any case, marks the configured default, and withholds "BRISQ" unless a setting or a
 * single-protocol client allows it.
 */
#include "xmlapi/launch/client_protocols.h"

#include <strings.h>

#include <string_view>

#include "tellbus/log.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/xmlapi_settings.h"
#include "xmlapi/sessions/session_identity.h"

namespace xmlapi {
namespace {

using CORE::corestring;
using CORE::PropertyBag;

// The auth value group the remembered protocol lists live in.
constexpr const char* kClientFunctionality = "client-functionality";
constexpr const char* kBrisq = "BRISQ";

// Separate names keep the desktop list and the application list from overwriting each other.
const char* MemoryName(bool for_applications) {
  return for_applications ? "protocolSupportListApps" : "protocolSupportListDesktop";
}

// Case-insensitive equality that compares lengths first, so "RD" never equals "RDP" even though
// strncasecmp on the shorter length would agree.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The names of the "protocol" entries of a "supported-protocols" bag. An entry that is not a bag
// (an empty element) has no name.
std::vector<corestring> ReadSupportedProtocols(const PropertyBag& supported) {
  std::vector<corestring> names;
  for (size_t i = 0; i < supported.size(); ++i) {
    // Entries with any other name are skipped, so the result has one name per "protocol" entry, in
    // bag order.
    if (!SameName(supported.getName(i), "protocol")) continue;
    names.push_back(supported.getType(i) == PropertyBag::Type::kBag
                        ? supported.getBag(i).get("name")
                        : corestring());
  }
  return names;
}

// Inverse of Split for stored text: {"BRISQ", "RDP"} becomes "BRISQ;RDP".
corestring Join(const std::vector<corestring>& names) {
  corestring joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += ';';
    joined += names[i];
  }
  return joined;
}

// "BRISQ;RDP" gives {"BRISQ", "RDP"}, "a;;b" gives three names with an empty middle one, and empty
// text gives no names.
std::vector<corestring> Split(const corestring& joined) {
  std::vector<corestring> names;
  if (joined.empty()) return names;
  size_t start = 0;
  for (size_t end = joined.find(';'); end != corestring::npos; end = joined.find(';', start)) {
    names.emplace_back(joined.substr(start, end - start));
    start = end + 1;
  }
  // The piece after the last ';' (or the whole text when there is none) is always added.
  names.emplace_back(joined.substr(start));
  return names;
}

// Whether "BRISQ" may be offered to a client listing several protocols (or none). A client that
// lists only "BRISQ" always gets it.
bool NativeBrisqEnabled(const corestring& default_protocol) {
  // The setting defaults to "1", so native support is on unless it is explicitly configured off.
  corestring enabled = ReadXmlApiSetting("nativeBrisqEnabled", "1");
  __SysMessage(kLogTrace, kModule, "Enable native client support for %s: %s", kBrisq,
               enabled.c_str());
  if (enabled.toBool()) return true;
  // This only logs the conflict; BRISQ is still withheld.
  if (SameName(default_protocol, kBrisq)) {
    __SysMessage(kLogError, kModule,
                 "The default protocol is set to Brisq but native client support is disabled");
  }
  return false;
}

void AppendProtocol(corestring& text, const corestring& name, bool is_default) {
  text += "<protocol><name>";
  text += name.xmlPrepare();
  text += "</name>";
  if (is_default) text += "<is-default>true</is-default>";
  text += "</protocol>";
}

}  // namespace

std::vector<corestring> GetClientProtocols(const PropertyBag& params, bool for_applications,
                                           int session_id) {
  // The bag's presence alone decides: even an empty "supported-protocols" bag replaces the
  // remembered list.
  if (params.contains("supported-protocols")) {
    std::vector<corestring> names = ReadSupportedProtocols(params.getBag("supported-protocols"));
    SessionSetAuthValue(session_id, kClientFunctionality, MemoryName(for_applications),
                        Join(names));
    return names;
  }
  return Split(
      SessionGetAuthValue(session_id, kClientFunctionality, MemoryName(for_applications), "RDP"));
}

corestring BuildProtocolList(const std::vector<corestring>& client_protocols,
                             const PropertyBag& reply) {
  corestring text = "<protocols>";
  // The default protocol is BRISQ when the setting is absent.
  const corestring default_protocol = ReadXmlApiSetting("defaultProtocol", kBrisq);
  bool matched = false;
  PropertyBag protocol;
  // A cursor of 0 both starts the walk and marks its end.
  for (size_t cursor = reply.getNextBag("PROTOCOL", protocol, 0); cursor != 0;
       cursor = reply.getNextBag("PROTOCOL", protocol, cursor)) {
    const corestring name = protocol.get("NAME");
    // An entry without a name serves nothing, even to a client entry without a name.
    if (name.empty()) continue;
    // A client that lists exactly one protocol bypasses the nativeBrisqEnabled gate.
    if (client_protocols.size() != 1 && SameName(name, kBrisq) &&
        !NativeBrisqEnabled(default_protocol)) {
      continue;
    }
    for (const corestring& client_name : client_protocols) {
      // Each equal client entry appends one element, so a name the client lists twice appears
      // twice. The element carries the agent's spelling of the name.
      if (!SameName(client_name, name)) continue;
      matched = true;
      AppendProtocol(text, name, SameName(name, default_protocol));
    }
  }
  text += "</protocols><protocol-match>";
  text += matched ? "true" : "false";
  text += "</protocol-match>";
  return text;
}

}  // namespace xmlapi
