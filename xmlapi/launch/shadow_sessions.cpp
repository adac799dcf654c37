/*
 * Answers the shadow-sessions part of a launch-items request. It turns each ShadowEntry into a
 * `shadow-session` XML element appended to `response`. The client's protocol list is checked
 * first: if "BRISQ" is missing, an error is logged and nothing is appended. Each element's
 * protocol list comes from the agent's "ListSessions" reply, narrowed to BRISQ alone.
 */
#include "xmlapi/launch/shadow_sessions.h"

#include "tellbus/log.h"
#include "xmlapi/framework/bag_redaction.h"
#include "xmlapi/framework/module.h"
#include "xmlapi/framework/text_compare.h"
#include "xmlapi/launch/client_protocols.h"
#include "xmlapi/protocol/text_element.h"

namespace xmlapi {
namespace {

using CORE::corestring;

constexpr const char* kFunction = "ProcessShadowSessionsRequest";
constexpr const char* kShadowProtocol = "BRISQ";

void AppendShadowSession(corestring& response, const ShadowEntry& entry,
                         const CORE::PropertyBag& list_reply) {
  response.append("<shadow-session>");
  AppendTextElement(response, "id", entry.shadow_session_id);
  AppendTextElement(response, "name", entry.display_name);
  // The case is ignored, so "desktop" also matches; any other value, empty included, is reported
  // as "application".
  const bool desktop = internal::EqualsNoCase(entry.session_type, "DESKTOP");
  AppendTextElement(response, "type", desktop ? "desktop" : "application");
  // Only one protocol name is passed in, so at most BRISQ can be listed, with whatever
  // `list_reply` says about it.
  response.append(BuildProtocolList({kShadowProtocol}, list_reply));
  response.append("</shadow-session>");
}

}  // namespace

void ProcessShadowSessionsRequest(const CORE::PropertyBag& shadow_request, corestring& response,
                                  int session_id, const CORE::PropertyBag& list_reply,
                                  const std::vector<ShadowEntry>& entries) {
  // The level is tested first so the request bag is only flattened when the line will actually be
  // written.
  if (isLoggingAtLevel(kLogTrace)) {
    __SysMessage(kLogTrace, kModule, "%s: Shadow sessions request has contents '%s'.", kFunction,
                 FlattenBagRedacted(shadow_request, "\r\n", true).c_str());
  }
  std::vector<corestring> protocols = GetClientProtocols(shadow_request, true, session_id);
  // This returns before anything is appended, so `response` stays exactly as the caller passed it.
  if (!internal::ListContainsNoCase(protocols, kShadowProtocol)) {
    __SysMessage(kLogError, kModule,
                 "%s: Client requested shadow sessions but didn't include Brisq protocol!",
                 kFunction);
    return;
  }
  // Elements follow the order of `entries`; an empty vector appends nothing, yet the request still
  // counts as handled.
  for (const ShadowEntry& entry : entries) AppendShadowSession(response, entry, list_reply);
}

}  // namespace xmlapi
